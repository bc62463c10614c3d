/*
 * File, environment, time and process helpers shared by the tests. Every time limit passes through
 * scaled(), whose factor comes from the environment once per process.
 */
#include "tests/support/test_env.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

namespace testing_support {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavimo-test-XXXXXX").string();
    // mkdtemp creates the directory and replaces the XXXXXX in tmpl in place.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

// A missing file gives an empty string, not an error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::filesystem::path testenv() {
    const char* env = std::getenv("TAVIMO_TESTENV");
    // The variable overrides the path compiled into the tests.
    return env ? std::filesystem::path(env) : std::filesystem::path(TAVIMO_TESTENV);
}

double time_factor() {
    static const double factor = [] {
        const char* env = std::getenv("TAVIMO_TEST_TIME_FACTOR");
        char* end = nullptr;
        const double f = env ? std::strtod(env, &end) : 0;
        // Read once: "2.5" gives 2.5; unset, unparsable or below 1 (such as "0.5") gives 4.0.
        return env && end != env && f >= 1 ? f : 4.0;
    }();
    return factor;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    // 5000 ms with the default factor becomes 20000 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(limit.count()) * time_factor()));
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds every) {
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    while (!condition()) {
        // One last check at the deadline lets a late success count.
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(every);
    }
    return true;
}

std::map<std::string, std::string> read_env_file(const std::filesystem::path& p) {
    std::map<std::string, std::string> out;
    std::istringstream in(read_file(p));
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        // Splits at the first '=', so "A=b=c" maps A to "b=c"; lines without '=' are skipped and
        // later keys overwrite earlier ones.
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

int run_command(const std::string& cmd, std::string* out) {
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    char buf[4096];
    std::size_t n;
    // Output is drained even when out is null, before pclose waits for the command.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        if (out) out->append(buf, n);
    int st = pclose(f);
    // -1 also covers a command ended by a signal.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace testing_support
