// Records: the record form (compact JSON in declared key order), its readers, the JSON values the
// router hands out, the summary, and the account list operations.
#include "core/accounts.h"

#include "core/json/json.h"
#include "core/json/record.h"

namespace core {
namespace {

using json::Field;
using json::Node;

// ---- writers ----

void put_key(std::string& out, std::string_view key, bool first) {
    if (!first) out += ',';
    json::write_string(out, key);
    out += ':';
}

void put(std::string& out, const HostPort& v) {
    out += '{';
    put_key(out, "host", true);
    json::write_string(out, v.host);
    put_key(out, "port", false);
    out += std::to_string(v.port);
    put_key(out, "secure", false);
    out += v.secure ? "true" : "false";
    out += '}';
}

void put(std::string& out, const Auth& v) {
    out += '{';
    put_key(out, "user", true);
    json::write_string(out, v.user);
    put_key(out, "pass", false);
    json::write_string(out, v.pass);
    out += '}';
}

void put(std::string& out, const Pgp& v) {
    out += '{';
    put_key(out, "publicKeyArmored", true);
    json::write_string(out, v.publicKeyArmored);
    put_key(out, "privateKeyArmored", false);
    json::write_string(out, v.privateKeyArmored);
    out += '}';
}

void put(std::string& out, const Account& a) {
    out += '{';
    put_key(out, "id", true);
    json::write_string(out, a.id);
    put_key(out, "label", false);
    json::write_string(out, a.label);
    put_key(out, "address", false);
    json::write_string(out, a.address);
    put_key(out, "imap", false);
    put(out, a.imap);
    put_key(out, "smtp", false);
    put(out, a.smtp);
    put_key(out, "auth", false);
    put(out, a.auth);
    put_key(out, "pgp", false);
    if (a.pgp) put(out, *a.pgp); else out += "null";
    put_key(out, "signature", false);
    json::write_string(out, a.signature);
    put_key(out, "logo", false);
    if (a.logo) json::write_string(out, *a.logo); else out += "null";
    put_key(out, "protocol", false);
    json::write_string(out, a.protocol);
    put_key(out, "pop3", false);
    if (a.pop3) put(out, *a.pop3); else out += "null";
    put_key(out, "pop3LeaveOnServer", false);
    out += a.pop3LeaveOnServer ? "true" : "false";
    out += '}';
}

void put(std::string& out, const Calendar& c) {
    out += '{';
    put_key(out, "id", true);
    json::write_string(out, c.id);
    put_key(out, "name", false);
    json::write_string(out, c.name);
    put_key(out, "url", false);
    json::write_string(out, c.url);
    put_key(out, "color", false);
    json::write_string(out, c.color);
    out += '}';
}

void put(std::string& out, const Contact& c) {
    out += '{';
    put_key(out, "id", true);
    json::write_string(out, c.id);
    put_key(out, "name", false);
    json::write_string(out, c.name);
    put_key(out, "email", false);
    json::write_string(out, c.email);
    out += '}';
}

template <class T>
void put_list(std::string& out, const std::vector<T>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        put(out, items[i]);
    }
    out += ']';
}

template <class T>
std::string to_text(const T& v) {
    std::string out;
    put(out, v);
    return out;
}

// ---- readers ----

Result<HostPort> read_host_port(const Node& n) {
    static const std::vector<Field<HostPort>> fields = {
        json::string_field<HostPort>("host", true, &HostPort::host),
        {"port", true, [](HostPort& r, const Node& v) -> Status {
             r.port = TRY(json::read_u16(v));
             return {};
         }},
        json::bool_field<HostPort>("secure", true, &HostPort::secure),
    };
    return json::read_record(n, "HostPort", fields);
}

Result<Auth> read_auth(const Node& n) {
    static const std::vector<Field<Auth>> fields = {
        json::string_field<Auth>("user", true, &Auth::user),
        json::string_field<Auth>("pass", false, &Auth::pass),
    };
    return json::read_record(n, "Auth", fields);
}

Result<Pgp> read_pgp(const Node& n) {
    static const std::vector<Field<Pgp>> fields = {
        json::string_field<Pgp>("publicKeyArmored", true, &Pgp::publicKeyArmored),
        json::string_field<Pgp>("privateKeyArmored", true, &Pgp::privateKeyArmored),
    };
    return json::read_record(n, "Pgp", fields);
}

Result<Account> read_account(const Node& n) {
    static const std::vector<Field<Account>> fields = {
        json::string_field<Account>("id", true, &Account::id),
        json::string_field<Account>("label", true, &Account::label),
        json::string_field<Account>("address", true, &Account::address),
        {"imap", true, [](Account& r, const Node& v) -> Status {
             r.imap = TRY(read_host_port(v));
             return {};
         }},
        {"smtp", true, [](Account& r, const Node& v) -> Status {
             r.smtp = TRY(read_host_port(v));
             return {};
         }},
        {"auth", true, [](Account& r, const Node& v) -> Status {
             r.auth = TRY(read_auth(v));
             return {};
         }},
        {"pgp", false, [](Account& r, const Node& v) -> Status {
             if (v.kind == Node::Kind::null) r.pgp.reset(); else r.pgp = TRY(read_pgp(v));
             return {};
         }},
        json::string_field<Account>("signature", false, &Account::signature),
        json::optional_string_field<Account>("logo", &Account::logo),
        json::string_field<Account>("protocol", false, &Account::protocol),
        {"pop3", false, [](Account& r, const Node& v) -> Status {
             if (v.kind == Node::Kind::null) r.pop3.reset(); else r.pop3 = TRY(read_host_port(v));
             return {};
         }},
        json::bool_field<Account>("pop3LeaveOnServer", false, &Account::pop3LeaveOnServer),
    };
    return json::read_record(n, "Account", fields);
}

Result<Calendar> read_calendar(const Node& n) {
    static const std::vector<Field<Calendar>> fields = {
        json::string_field<Calendar>("id", true, &Calendar::id),
        json::string_field<Calendar>("name", true, &Calendar::name),
        json::string_field<Calendar>("url", true, &Calendar::url),
        json::string_field<Calendar>("color", false, &Calendar::color),
    };
    return json::read_record(n, "Calendar", fields);
}

Result<Contact> read_contact(const Node& n) {
    static const std::vector<Field<Contact>> fields = {
        json::string_field<Contact>("id", true, &Contact::id),
        json::string_field<Contact>("name", false, &Contact::name),
        json::string_field<Contact>("email", true, &Contact::email),
    };
    return json::read_record(n, "Contact", fields);
}

Result<std::vector<Account>> read_accounts(const Node& n) { return json::read_list<Account>(n, read_account); }
Result<std::vector<Calendar>> read_calendars(const Node& n) { return json::read_list<Calendar>(n, read_calendar); }
Result<std::vector<Contact>> read_contacts(const Node& n) { return json::read_list<Contact>(n, read_contact); }

}  // namespace

std::string serialize_host_port(const HostPort& v) { return to_text(v); }
std::string serialize_auth(const Auth& v) { return to_text(v); }
std::string serialize_pgp(const Pgp& v) { return to_text(v); }
std::string serialize_account(const Account& v) { return to_text(v); }
std::string serialize_calendar(const Calendar& v) { return to_text(v); }
std::string serialize_contact(const Contact& v) { return to_text(v); }

std::string serialize_payload(const std::vector<Account>& accounts, const std::vector<Calendar>& calendars,
                              const std::vector<Contact>& contacts) {
    std::string out = "{\"accounts\":";
    put_list(out, accounts);
    out += ",\"calendars\":";
    put_list(out, calendars);
    out += ",\"contacts\":";
    put_list(out, contacts);
    out += '}';
    return out;
}

Result<Account> deserialize_account(std::string_view text) { return read_account(TRY(json::parse(text))); }
Result<std::vector<Account>> deserialize_account_list(std::string_view text) {
    return read_accounts(TRY(json::parse(text)));
}

Result<Payload> deserialize_payload(std::string_view text) {
    Node n = TRY(json::parse(text));
    static const std::vector<Field<Payload>> fields = {
        {"accounts", false, [](Payload& p, const Node& v) -> Status {
             p.accounts = TRY(read_accounts(v));
             return {};
         }},
        {"calendars", false, [](Payload& p, const Node& v) -> Status {
             p.calendars = TRY(read_calendars(v));
             return {};
         }},
        {"contacts", false, [](Payload& p, const Node& v) -> Status {
             p.contacts = TRY(read_contacts(v));
             return {};
         }},
    };
    return json::read_record(n, "Payload", fields);
}

Result<HostPort> host_port_from_value(const nlohmann::json& v) { return read_host_port(json::from_value(v)); }
Result<Auth> auth_from_value(const nlohmann::json& v) { return read_auth(json::from_value(v)); }
Result<Pgp> pgp_from_value(const nlohmann::json& v) { return read_pgp(json::from_value(v)); }
Result<Account> account_from_value(const nlohmann::json& v) { return read_account(json::from_value(v)); }
Result<Calendar> calendar_from_value(const nlohmann::json& v) { return read_calendar(json::from_value(v)); }
Result<Contact> contact_from_value(const nlohmann::json& v) { return read_contact(json::from_value(v)); }
Result<std::vector<Account>> account_list_from_value(const nlohmann::json& v) {
    return read_accounts(json::from_value(v));
}
Result<std::vector<Calendar>> calendar_list_from_value(const nlohmann::json& v) {
    return read_calendars(json::from_value(v));
}
Result<std::vector<Contact>> contact_list_from_value(const nlohmann::json& v) {
    return read_contacts(json::from_value(v));
}

// ---- JSON values (nlohmann keeps object keys sorted) ----

nlohmann::json host_port_to_value(const HostPort& v) {
    return {{"host", v.host}, {"port", v.port}, {"secure", v.secure}};
}
nlohmann::json to_json_value(const Auth& v) { return {{"user", v.user}, {"pass", v.pass}}; }
nlohmann::json to_json_value(const Pgp& v) {
    return {{"publicKeyArmored", v.publicKeyArmored}, {"privateKeyArmored", v.privateKeyArmored}};
}
nlohmann::json to_json_value(const Account& a) {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = a.id;
    j["label"] = a.label;
    j["address"] = a.address;
    j["imap"] = host_port_to_value(a.imap);
    j["smtp"] = host_port_to_value(a.smtp);
    j["auth"] = to_json_value(a.auth);
    j["pgp"] = a.pgp ? to_json_value(*a.pgp) : nlohmann::json(nullptr);
    j["signature"] = a.signature;
    j["logo"] = a.logo ? nlohmann::json(*a.logo) : nlohmann::json(nullptr);
    j["protocol"] = a.protocol;
    j["pop3"] = a.pop3 ? host_port_to_value(*a.pop3) : nlohmann::json(nullptr);
    j["pop3LeaveOnServer"] = a.pop3LeaveOnServer;
    return j;
}
nlohmann::json to_json_value(const Calendar& c) {
    return {{"id", c.id}, {"name", c.name}, {"url", c.url}, {"color", c.color}};
}
nlohmann::json to_json_value(const Contact& c) { return {{"id", c.id}, {"name", c.name}, {"email", c.email}}; }

template <class T>
nlohmann::json list_value(const std::vector<T>& items) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& i : items) arr.push_back(to_json_value(i));
    return arr;
}
nlohmann::json to_json_value(const std::vector<Account>& v) { return list_value(v); }
nlohmann::json to_json_value(const std::vector<Calendar>& v) { return list_value(v); }
nlohmann::json to_json_value(const std::vector<Contact>& v) { return list_value(v); }

nlohmann::json account_summary_json(const Account& a) {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = a.id;
    j["label"] = a.label;
    j["address"] = a.address;
    j["imap"] = host_port_to_value(a.imap);
    j["smtp"] = host_port_to_value(a.smtp);
    j["user"] = a.auth.user;
    j["hasPgp"] = a.pgp.has_value();
    j["signature"] = a.signature;
    j["hasLogo"] = a.logo.has_value() && !a.logo->empty();
    j["protocol"] = a.protocol;
    j["pop3"] = a.pop3 ? host_port_to_value(*a.pop3) : nlohmann::json(nullptr);
    j["pop3LeaveOnServer"] = a.pop3LeaveOnServer;
    return j;
}

// ---- account list ----

const Account* find_account(const UnlockedStore& store, std::string_view id) {
    for (const Account& a : store.accounts)
        if (a.id == id) return &a;
    return nullptr;
}

void upsert_account(UnlockedStore& store, Account account) {
    for (Account& a : store.accounts) {
        if (a.id == account.id) {
            a = std::move(account);
            return;
        }
    }
    store.accounts.push_back(std::move(account));
}

void remove_account_by_id(UnlockedStore& store, std::string_view id) {
    std::erase_if(store.accounts, [&](const Account& a) { return a.id == id; });
}

}  // namespace core
