// Records: the record form (compact JSON in declared key order), its readers, the JSON values the
// router hands out, the summary, and the account list operations.
#include "core/accounts.h"

#include <type_traits>

#include "core/json/json.h"
#include "core/json/record.h"

namespace core {
namespace {

using json::Field;
using json::Node;

// ---- writers ----

void put(std::string& out, const HostPort& v);
// Declared ahead of ObjectWriter because its `record` and `optional` templates call `put`
// unqualified for nested records. Lookup at the template's definition finds only overloads
// declared before it.
void put(std::string& out, const Auth& v);
void put(std::string& out, const Pgp& v);

// Writes one object's members in the order they are added: `"key":value`, comma-separated.
class ObjectWriter {
public:
    // The constructor writes `{` and the destructor writes `}`. A temporary `ObjectWriter(out)`
    // therefore closes its object at the end of the full expression, so every member of one object
    // goes into a single chained expression. A nested `put` opens and closes its own writer on the
    // same string before the outer chain goes on, which keeps the braces properly nested.
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }
    // The key and the value both go through `json::write_string`, so quotes and control characters
    // in either are escaped the same way.
    ObjectWriter& text(std::string_view key, std::string_view v) {
        json::write_string(key_(key), v);
        return *this;
    }
    ObjectWriter& flag(std::string_view key, bool v) {
        key_(key) += v ? "true" : "false";
        return *this;
    }
    // The 16-bit port widens to 64 bits here and is written in decimal, e.g. `"port":993`.
    ObjectWriter& number(std::string_view key, std::uint64_t v) {
        key_(key) += std::to_string(v);
        return *this;
    }
    template <class R>
    ObjectWriter& record(std::string_view key, const R& v) {
        put(key_(key), v);
        return *this;
    }
    // An absent optional is written as null; its key is always there.
    template <class R>
    ObjectWriter& optional(std::string_view key, const std::optional<R>& v) {
        // `std::string` has no `put` overload, so it is picked out at compile time and written as
        // a JSON string; every other R is written as a nested object. For example, an account
        // without PGP keys gives `"pgp":null`.
        std::string& o = key_(key);
        if (!v) o += "null";
        else if constexpr (std::is_same_v<R, std::string>) json::write_string(o, *v);
        else put(o, *v);
        return *this;
    }

private:
    // Writes the separator, the quoted key and the colon, then hands back the buffer so the caller
    // appends the value directly. For example, `.text("host","h").number("port",993)` yields
    // `{"host":"h","port":993`, with the comma only before the second key.
    std::string& key_(std::string_view key) {
        if (!first_) out_ += ',';
        first_ = false;
        json::write_string(out_, key);
        out_ += ':';
        return out_;
    }
    // The writer holds a reference and does not own the text, so the string must outlive the chain
    // that writes into it.
    std::string& out_;
    bool first_ = true;
};

// Example record form: `{"host":"h","port":993,"secure":true}`.
void put(std::string& out, const HostPort& v) {
    ObjectWriter(out).text("host", v.host).number("port", v.port).flag("secure", v.secure);
}

void put(std::string& out, const Auth& v) { ObjectWriter(out).text("user", v.user).text("pass", v.pass); }

void put(std::string& out, const Pgp& v) {
    ObjectWriter(out).text("publicKeyArmored", v.publicKeyArmored).text("privateKeyArmored", v.privateKeyArmored);
}

// The keys follow the declaration order of Account's members. The array form read by
// `parse_account` depends on that same order, so reordering members, writer calls or the field
// list below changes the format.
void put(std::string& out, const Account& a) {
    ObjectWriter(out)
        .text("id", a.id)
        .text("label", a.label)
        .text("address", a.address)
        .record("imap", a.imap)
        .record("smtp", a.smtp)
        .record("auth", a.auth)
        .optional("pgp", a.pgp)
        .text("signature", a.signature)
        .optional("logo", a.logo)
        .text("protocol", a.protocol)
        .optional("pop3", a.pop3)
        .flag("pop3LeaveOnServer", a.pop3LeaveOnServer);
}

void put(std::string& out, const Calendar& c) {
    ObjectWriter(out).text("id", c.id).text("name", c.name).text("url", c.url).text("color", c.color);
}

void put(std::string& out, const Contact& c) {
    ObjectWriter(out).text("id", c.id).text("name", c.name).text("email", c.email);
}

// Items are separated by commas with nothing after the last one; an empty vector gives `[]`.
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

// The vault file's records are objects; the restored account set may also give them as arrays.
template <bool Arrays, class R>
Result<R> read_shaped(const Node& n, std::string_view name, const std::vector<Field<R>>& fields) {
    // Chosen at compile time: the plain readers accept objects only, while the `Arrays` variants
    // also accept a record given as an array of its field values in declared order.
    if constexpr (Arrays) return json::read_record_or_array(n, name, fields);
    else return json::read_record(n, name, fields);
}

template <bool Arrays>
Result<HostPort> read_host_port(const Node& n) {
    // The static list is built once per instantiation, with thread-safe initialisation, and reused
    // on later calls. Its order must match the HostPort members for the array form. The port goes
    // through `json::read_u16` into the 16-bit member.
    static const std::vector<Field<HostPort>> fields = {
        json::string_field<HostPort>("host", true, &HostPort::host),
        json::record_field<HostPort>("port", true, &HostPort::port, json::read_u16),
        json::bool_field<HostPort>("secure", true, &HostPort::secure),
    };
    return read_shaped<Arrays>(n, "HostPort", fields);
}

template <bool Arrays>
Result<Auth> read_auth(const Node& n) {
    static const std::vector<Field<Auth>> fields = {
        json::string_field<Auth>("user", true, &Auth::user),
        json::string_field<Auth>("pass", false, &Auth::pass),
    };
    return read_shaped<Arrays>(n, "Auth", fields);
}

template <bool Arrays>
Result<Pgp> read_pgp(const Node& n) {
    static const std::vector<Field<Pgp>> fields = {
        json::string_field<Pgp>("publicKeyArmored", true, &Pgp::publicKeyArmored),
        json::string_field<Pgp>("privateKeyArmored", true, &Pgp::privateKeyArmored),
    };
    return read_shaped<Arrays>(n, "Pgp", fields);
}

template <bool Arrays>
Result<Account> read_account(const Node& n) {
    // Each nested reader is instantiated with the same `Arrays` flag. An array-form account may
    // therefore hold array-form nested records, while an object-form read rejects arrays at every
    // depth.
    static const std::vector<Field<Account>> fields = {
        json::string_field<Account>("id", true, &Account::id),
        json::string_field<Account>("label", true, &Account::label),
        json::string_field<Account>("address", true, &Account::address),
        json::record_field<Account>("imap", true, &Account::imap, read_host_port<Arrays>),
        json::record_field<Account>("smtp", true, &Account::smtp, read_host_port<Arrays>),
        json::record_field<Account>("auth", true, &Account::auth, read_auth<Arrays>),
        json::optional_record_field<Account>("pgp", &Account::pgp, read_pgp<Arrays>),
        json::string_field<Account>("signature", false, &Account::signature),
        json::optional_string_field<Account>("logo", &Account::logo),
        json::string_field<Account>("protocol", false, &Account::protocol),
        json::optional_record_field<Account>("pop3", &Account::pop3, read_host_port<Arrays>),
        json::bool_field<Account>("pop3LeaveOnServer", false, &Account::pop3LeaveOnServer),
    };
    return read_shaped<Arrays>(n, "Account", fields);
}

template <bool Arrays>
Result<Calendar> read_calendar(const Node& n) {
    static const std::vector<Field<Calendar>> fields = {
        json::string_field<Calendar>("id", true, &Calendar::id),
        json::string_field<Calendar>("name", true, &Calendar::name),
        json::string_field<Calendar>("url", true, &Calendar::url),
        json::string_field<Calendar>("color", false, &Calendar::color),
    };
    return read_shaped<Arrays>(n, "Calendar", fields);
}

template <bool Arrays>
Result<Contact> read_contact(const Node& n) {
    static const std::vector<Field<Contact>> fields = {
        json::string_field<Contact>("id", true, &Contact::id),
        json::string_field<Contact>("name", false, &Contact::name),
        json::string_field<Contact>("email", true, &Contact::email),
    };
    return read_shaped<Arrays>(n, "Contact", fields);
}

// Non-template wrappers fix `Arrays` to false, so the file and value readers have plain function
// names. `read_accounts` and the other list readers below can then be passed straight to
// `record_field` in `deserialize_payload`.
Result<HostPort> read_host_port(const Node& n) { return read_host_port<false>(n); }
Result<Auth> read_auth(const Node& n) { return read_auth<false>(n); }
Result<Pgp> read_pgp(const Node& n) { return read_pgp<false>(n); }
Result<Account> read_account(const Node& n) { return read_account<false>(n); }
Result<Calendar> read_calendar(const Node& n) { return read_calendar<false>(n); }
Result<Contact> read_contact(const Node& n) { return read_contact<false>(n); }
Result<std::vector<Account>> read_accounts(const Node& n) { return json::read_list<Account>(n, read_account<false>); }
Result<std::vector<Calendar>> read_calendars(const Node& n) { return json::read_list<Calendar>(n, read_calendar<false>); }
Result<std::vector<Contact>> read_contacts(const Node& n) { return json::read_list<Contact>(n, read_contact<false>); }

}  // namespace

std::string serialize_host_port(const HostPort& v) { return to_text(v); }
std::string serialize_auth(const Auth& v) { return to_text(v); }
std::string serialize_pgp(const Pgp& v) { return to_text(v); }
std::string serialize_account(const Account& v) { return to_text(v); }
std::string serialize_calendar(const Calendar& v) { return to_text(v); }
std::string serialize_contact(const Contact& v) { return to_text(v); }

// The keys are written in a fixed order: accounts, calendars, contacts. Empty lists give
// `{"accounts":[],"calendars":[],"contacts":[]}`, which `deserialize_payload` reads back.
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

// Parses the text first; a parse failure comes back without any record being read.
Result<Account> deserialize_account(std::string_view text) { return read_account(TRY(json::parse(text))); }
Result<std::vector<Account>> deserialize_account_list(std::string_view text) {
    return read_accounts(TRY(json::parse(text)));
}

Result<Payload> deserialize_payload(std::string_view text) {
    Node n = TRY(json::parse(text));
    // Each list is read with the object-only readers: records inside the vault payload are never
    // accepted in array form.
    static const std::vector<Field<Payload>> fields = {
        json::record_field<Payload>("accounts", false, &Payload::accounts, read_accounts),
        json::record_field<Payload>("calendars", false, &Payload::calendars, read_calendars),
        json::record_field<Payload>("contacts", false, &Payload::contacts, read_contacts),
    };
    return json::read_record(n, "Payload", fields);
}

// The restored-account-set readers use `Arrays = true` down through every nested record. The value
// is first converted with `json::from_value` into the node type the record readers take.
Result<HostPort> parse_host_port(const nlohmann::json& v) { return read_host_port<true>(json::from_value(v)); }
Result<Auth> parse_auth(const nlohmann::json& v) { return read_auth<true>(json::from_value(v)); }
Result<Pgp> parse_pgp(const nlohmann::json& v) { return read_pgp<true>(json::from_value(v)); }
Result<Account> parse_account(const nlohmann::json& v) { return read_account<true>(json::from_value(v)); }
Result<Calendar> parse_calendar(const nlohmann::json& v) { return read_calendar<true>(json::from_value(v)); }
Result<Contact> parse_contact(const nlohmann::json& v) { return read_contact<true>(json::from_value(v)); }
Result<std::vector<Account>> parse_account_list(const nlohmann::json& v) {
    return json::read_list<Account>(json::from_value(v), read_account<true>);
}
Result<std::vector<Calendar>> parse_calendar_list(const nlohmann::json& v) {
    return json::read_list<Calendar>(json::from_value(v), read_calendar<true>);
}
Result<std::vector<Contact>> parse_contact_list(const nlohmann::json& v) {
    return json::read_list<Contact>(json::from_value(v), read_contact<true>);
}

// Same object-only rules as the text readers, starting from an already parsed value instead of
// text.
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
    // An initializer list of string/value pairs becomes an object. Because nlohmann stores object
    // keys sorted, these values come out as `host`, `port`, `secure` regardless of the order
    // written here, unlike the record form, which keeps declared order.
    return {{"host", v.host}, {"port", v.port}, {"secure", v.secure}};
}
nlohmann::json to_json_value(const Auth& v) { return {{"user", v.user}, {"pass", v.pass}}; }
nlohmann::json to_json_value(const Pgp& v) {
    return {{"publicKeyArmored", v.publicKeyArmored}, {"privateKeyArmored", v.privateKeyArmored}};
}
// Absent optionals are set to explicit null rather than left out, so `pgp`, `logo` and `pop3` keys
// are present on every account value.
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

// `auth.pass`, both armored keys and the logo text are left out. `hasPgp` is true for any present
// Pgp, but `hasLogo` needs a non-empty string: a logo of `""` gives `hasLogo: false`.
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
    // A linear scan that returns the first account with a matching id, or null. The pointer points
    // into `store.accounts`, so a later `upsert_account` append or a `remove_account_by_id` can
    // leave it dangling.
    for (const Account& a : store.accounts)
        if (a.id == id) return &a;
    return nullptr;
}

// An account with a known id replaces the first match in place and keeps its position in the list.
// An unknown id is appended at the end. If the store holds duplicate ids, only the first one is
// replaced.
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
    // Erases every account with that id; an id that matches nothing leaves the list unchanged.
    std::erase_if(store.accounts, [&](const Account& a) { return a.id == id; });
}

}  // namespace core
