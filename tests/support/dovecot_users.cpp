/*
 * Adds per-test users to a running Dovecot fixture and runs doveadm for them. add_dovecot_user
 * reads the fixture's env file, appends a PLAIN password line to its users file, then polls
 * doveadm auth test until Dovecot accepts the login. The DovecotUser it returns carries the ports
 * and config path that imap_account, dovecot_save and doveadm then use. Every command runs through
 * a shell, so each user-supplied piece except doveadm's args is single-quoted by shell_quote.
 */
#include "tests/support/dovecot_users.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "tests/support/test_env.h"

namespace testing_support {

namespace {

// Each embedded quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

}  // namespace

// The SMTP port is 0 here; callers that send set their own, as the mail tests do.
core::Account DovecotUser::imap_account() const {
    core::Account a;
    a.id = "acc-" + user;
    a.address = user;
    a.imap = {"localhost", imaps_port, true};
    a.smtp = {"localhost", 0, true};
    a.auth = {user, pass};
    return a;
}

DovecotUser add_dovecot_user(const std::string& hint, const std::string& pass, const std::string& instance) {
    static std::atomic<int> counter{0};
    const auto dir = testenv() / instance;
    auto env = read_env_file(dir / "env");
    if (env.empty()) throw std::runtime_error("Dovecot fixture not running: " + (dir / "env").string());
    DovecotUser u;
    // Dovecot looks users up in lower case.
    std::string name;
    for (char c : hint) name.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    u.user = name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "@example.org";
    u.pass = pass;
    u.imaps_port = static_cast<std::uint16_t>(std::stoi(env["IMAPS_PORT"]));
    u.pop3s_port = static_cast<std::uint16_t>(std::stoi(env["POP3S_PORT"]));
    u.conf = env["CONF"];
    // One write with O_APPEND: tests in parallel processes add users to the same file.
    const std::string line = u.user + ":{PLAIN}" + pass + "::::::\n";
    // The whole line goes out in one write, so lines from parallel processes cannot interleave.
    int fd = ::open((dir / "users").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("cannot add Dovecot user");
    ::close(fd);
    // Dovecot looks at the file at most once a second: wait until a login with the password works.
    // (The user database is static, so only the password database tells whether the line was read.)
    const std::string probe = "doveadm -c " + shell_quote(u.conf) + " auth test " + shell_quote(u.user) + " " +
                              shell_quote(pass) + " >/dev/null 2>&1";
    // Polls every 100 ms for up to 5 s and throws if the password never works.
    if (!wait_until([&] { return run_command(probe) == 0; }, std::chrono::seconds(5), std::chrono::milliseconds(100)))
        throw std::runtime_error("Dovecot never took the new user " + u.user);
    return u;
}

// The message goes through a temporary file redirected to doveadm save, and the captured output
// goes into the exception on failure.
void dovecot_save(const DovecotUser& u, const std::string& mailbox, const std::string& message) {
    TempDir tmp;
    write_file(tmp / "msg", message);
    std::string cmd = "doveadm -c " + shell_quote(u.conf) + " save -u " + shell_quote(u.user) + " -m " +
                      shell_quote(mailbox) + " < " + shell_quote((tmp / "msg").string()) + " 2>&1";
    std::string out;
    if (run_command(cmd, &out) != 0) throw std::runtime_error("doveadm save failed: " + out);
}

// args is appended unquoted, so callers must quote it themselves; the output is returned on
// success.
std::string doveadm(const DovecotUser& u, const std::string& command, const std::string& args) {
    std::string out;
    std::string cmd = "doveadm -c " + shell_quote(u.conf) + " " + command + " -u " + shell_quote(u.user) + " " + args;
    if (run_command(cmd, &out) != 0) throw std::runtime_error("doveadm failed: " + cmd + "\n" + out);
    return out;
}

}  // namespace testing_support
