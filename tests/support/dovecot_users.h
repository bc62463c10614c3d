#pragma once
// Users of the Dovecot fixtures: each test adds its own (its own Maildir), seeds it with doveadm and
// checks the server's state with doveadm, independent of our client.

#include <cstdint>
#include <string>

#include "core/accounts.h"

namespace testing_support {

struct DovecotUser {
    std::string user;
    std::string pass;
    std::uint16_t imaps_port = 0;
    std::uint16_t pop3s_port = 0;
    std::string conf;  // dovecot.conf of the instance, for doveadm -c
    // An IMAP account for this user on localhost over implicit TLS.
    core::Account imap_account() const;
};

// A fresh user in the instance below testenv() ("dovecot" or "dovecot-bare"). `hint` makes the
// name readable in the server log; the password may hold any character but ':' and a line end.
DovecotUser add_dovecot_user(const std::string& hint, const std::string& pass = "pw\"\\x",
                             const std::string& instance = "dovecot");
// Stores a message into `mailbox` (doveadm save); throws when doveadm fails.
void dovecot_save(const DovecotUser& u, const std::string& mailbox, const std::string& message);
// Runs `doveadm -c CONF <args>` for the user ("-u USER" is added after the command word) and
// returns its standard output.
std::string doveadm(const DovecotUser& u, const std::string& command, const std::string& args);

}  // namespace testing_support
