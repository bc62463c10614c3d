#pragma once
// Small helpers every test may use: a temporary folder, whole-file I/O, and the test peers'
// settings that the CTest fixtures write below TAVIMO_TESTENV.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace testing_support {

// A fresh folder below the system's temp dir, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// The folder the fixtures fill (CA in ca/, Dovecot in dovecot/, ...).
std::filesystem::path testenv();
// KEY=VALUE lines of a fixture's env file, e.g. testenv()/"dovecot"/"env".
std::map<std::string, std::string> read_env_file(const std::filesystem::path& p);

// The suite's one time factor, TAVIMO_TEST_TIME_FACTOR (default 4): every wait limit of a test is
// multiplied by it, so the waits hold on a busy machine. The program's own time-outs under test
// are not wait limits and stay as they are.
double time_factor();
// A wait limit scaled by time_factor().
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);
// Asks `condition` every `every` until it holds or the scaled `limit` has passed; its last answer.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds every = std::chrono::milliseconds(10));

// Runs a shell command, returns its exit status; its standard output goes to *out when given.
int run_command(const std::string& cmd, std::string* out = nullptr);

}  // namespace testing_support
