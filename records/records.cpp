/*
 * Turns JSON text into typed records and typed records back into JSON text. Reading takes two
 * steps: parse_tree builds a Node tree from the library's parse events, then the decode overloads
 * walk that tree into a value and stop at the first Fault. read_document joins the steps and turns
 * the fault's byte offset into a line and column, so both steps have to work on the same bytes.
 * Writing runs the other way: encode builds an order-keeping JSON value and dump lays it out as
 * text. Records are driven in both directions by their Schema tables, so a key's spelling, its
 * place in the output and whether it may be missing are set in one row.
 */
#include "records/records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <type_traits>
#include <utility>

namespace records {
namespace {

using OrderedJson = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Parsing into a tree that still shows every object member, repeated keys
// included, and where each value was read. The library's DOM keeps only the
// last of repeated keys and no positions, so records are decoded from this tree.

struct Member;

// One parsed value. The kind says which of the other fields holds it; the rest stay at their
// defaults. An array fills items and an object fills members, both in input order, so a repeated
// key shows up as two members. Member is still incomplete here, which std::vector allows as long
// as it is defined before the vector is used.
struct Node {
    enum class Kind { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t unsigned_integer = 0;
    std::int64_t signed_integer = 0;
    double floating = 0;
    std::string string;
    std::vector<Node> items;
    std::vector<Member> members;
    std::size_t offset = 0;      // bytes read when the value was seen
    // Set for arrays and objects alone; a missing key is reported here, since it has no place of
    // its own.
    std::size_t end_offset = 0;  // bytes read at the closing bracket
};

struct Member {
    std::string key;
    // Bytes read once the key's closing quote was taken; a duplicate key is reported at this
    // place.
    std::size_t offset = 0;
    Node value;
};

// A fault and the number of bytes read when it was found; the text with line
// and column is made once the whole input is at hand.
struct Fault {
    std::string what;
    std::size_t offset = 0;
};

// Either the value or the first fault. Decoded<void> is used where the result goes to an out
// parameter.
template <class T>
using Decoded = std::expected<T, Fault>;

// Decoding, free-value conversion and the tree's destruction recurse once per level, so this limit
// also bounds their stack use. The fault text in open() spells the number out and has to change
// with it.
constexpr std::size_t MAX_DEPTH = 128;

// Counts the bytes the library's lexer has taken, so that events can be placed.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    // The counter is borrowed and has to outlive the iterator and its copies. It may be null for
    // an iterator that is just compared, such as the end of the range.
    CountingIterator(const char* at, std::size_t* taken) : m_at(at), m_taken(taken) {}

    reference operator*() const { return *m_at; }
    // Copies share one counter, so the count goes on when the library copies or moves the
    // iterator. It counts steps rather than positions: walking the same bytes through two copies
    // would count them twice.
    CountingIterator& operator++() {
        ++m_at;
        if (m_taken != nullptr) ++*m_taken;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // Compares the position alone, so the counting iterator meets an end iterator that has no
    // counter.
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.m_at == b.m_at; }

private:
    const char* m_at = nullptr;
    std::size_t* m_taken = nullptr;
};

// Bytes outside ASCII in the library's messages (its "last read" excerpt) may be
// broken UTF-8; they are shown as hex so the description is always valid text.
std::string printable(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Without the unsigned cast a byte from 0x80 up would be negative where char is signed,
        // pass the ASCII test and reach the output raw. With it, the bytes E4 B8 AD come out as
        // "<0xE4><0xB8><0xAD>".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            out.append("<0x");
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0xF]);
            out.push_back('>');
        }
    }
    return out;
}

// The library's exception text without its id and its own position prefix
// ("[json.exception.parse_error.101] parse error at line 1, column 2: ...").
std::string library_message(const nlohmann::detail::exception& error) {
    std::string_view text = error.what();
    // Cuts after the first "] ", but only when the text begins with a bracket, so a bracket later
    // in a message without an id does no harm.
    if (const auto id_end = text.find("] "); !text.empty() && text.front() == '[' && id_end != std::string_view::npos) {
        text.remove_prefix(id_end + 2);
    }
    // The position is dropped because describe adds its own. Errors of another class, such as a
    // number out of range, do not begin this way and keep all the text after the id.
    if (text.starts_with("parse error")) {
        if (const auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
    }
    return printable(text);
}

// True for a byte that can occur inside a JSON number. It does not check a number's form;
// add_number uses it just to tell whether the last byte taken still belongs to the number.
bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Receives the library's parse events and grows the Node tree. Returning false from an event stops
// the parse, and each event that does so stores a fault first. The text and the counter are
// borrowed and have to outlive the builder. Call result once, after the parse has ended.
class TreeBuilder {
public:
    TreeBuilder(std::string_view text, const std::size_t* taken) : m_text(text), m_taken(taken) {}

    bool null() { return add(Node{}); }
    bool boolean(bool value) {
        Node node;
        node.kind = Node::Kind::boolean;
        node.boolean = value;
        return add(std::move(node));
    }
    // The lexer sends integers with a minus sign here and the others to number_unsigned, so with
    // zero diverted a signed_integer node is below zero. The i32 decoder and kind_name rely on
    // that. An integer too large for 64 bits arrives at number_float instead: 18446744073709551616
    // becomes a floating node, which the u64 decoder refuses.
    bool number_integer(std::int64_t value) {
        // "-0" is no negative integer: it is held as the float -0.0, which keeps its sign.
        if (value == 0) return number_float(-0.0, "-0");
        Node node;
        node.kind = Node::Kind::signed_integer;
        node.signed_integer = value;
        return add_number(std::move(node));
    }
    bool number_unsigned(std::uint64_t value) {
        Node node;
        node.kind = Node::Kind::unsigned_integer;
        node.unsigned_integer = value;
        return add_number(std::move(node));
    }
    bool number_float(double value, const std::string& /*text*/) {
        Node node;
        node.kind = Node::Kind::floating;
        node.floating = value;
        return add_number(std::move(node));
    }
    // The library lets a handler move the string out of its buffer, which saves a copy of each
    // text.
    bool string(std::string& value) {
        Node node;
        node.kind = Node::Kind::string;
        node.string = std::move(value);
        return add(std::move(node));
    }
    bool binary(nlohmann::json::binary_t& /*value*/) {
        // JSON text has no binary values; only the binary formats produce them.
        m_fault = Fault{"unexpected binary value", *m_taken};
        return false;
    }
    bool start_object(std::size_t /*size*/) { return open(Node::Kind::object); }
    bool key(std::string& key) {
        // Adds the member with a null placeholder as its value; the next value event fills it
        // through slot(). A key comes only inside an object, so there is an open container here.
        m_open.back()->members.push_back(Member{std::move(key), *m_taken, Node{}});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(Node::Kind::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& error) {
        // Uses the position the library reports with the error rather than the shared counter.
        m_fault = Fault{library_message(error), position};
        return false;
    }

    // Moves the root out, so a second call would return an emptied tree. The general "invalid
    // JSON" covers a parse that failed without leaving a fault.
    [[nodiscard]] Decoded<Node> result(bool parsed) {
        if (!parsed || m_fault) return std::unexpected(m_fault.value_or(Fault{"invalid JSON", *m_taken}));
        return std::move(m_root);
    }

private:
    // Where the new value goes: the root, the end of the open array, or the
    // member whose key came last.
    Node& slot() {
        // Not a plain lookup: inside an array each call appends an element, so it has to be called
        // exactly once per value. Inside an object it counts on key() having added the member just
        // before.
        if (m_open.empty()) return m_root;
        Node& parent = *m_open.back();
        if (parent.kind == Node::Kind::array) return parent.items.emplace_back();
        return parent.members.back().value;
    }

    bool add(Node node) {
        // At this point the lexer has taken the value's last byte, so a fault on a string is
        // placed at its closing quote.
        node.offset = *m_taken;
        slot() = std::move(node);
        return true;
    }

    // The lexer reads one byte past a number to find its end; leave that byte out.
    bool add_number(Node node) {
        std::size_t offset = *m_taken;
        // In "[12,3]" the lexer has taken 4 bytes when it reports 12; the fourth is a comma, so
        // the offset drops to 3, the digit 2. When the number ends the input there is no extra
        // byte: for "12" the count is 2, the last byte is a digit and nothing is taken off.
        if (offset > 0 && offset <= m_text.size() && !is_number_byte(m_text[offset - 1])) --offset;
        node.offset = offset;
        slot() = std::move(node);
        return true;
    }

    bool open(Node::Kind kind) {
        // Checked before slot() adds a node. With 128 containers open, the next one is refused, so
        // 128 levels pass and the 129th is a fault.
        if (m_open.size() >= MAX_DEPTH) {
            m_fault = Fault{"nesting deeper than 128 levels", *m_taken};
            return false;
        }
        Node& node = slot();
        node.kind = kind;
        node.offset = *m_taken;
        // For "[[1],[2]]", appending the second inner array may move the first one in memory, but
        // the pointer to the first was popped when it closed. The outer array does not grow while
        // an inner one is open, so its children's addresses hold for that time.
        m_open.push_back(&node);
        return true;
    }

    bool close() {
        m_open.back()->end_offset = *m_taken;
        m_open.pop_back();
        return true;
    }

    std::string_view m_text;
    const std::size_t* m_taken;
    Node m_root;
    // Pointers stay valid: only the innermost open container grows.
    std::vector<Node*> m_open;
    std::optional<Fault> m_fault;
};

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Runs the two checks the library would not make, then parses with a builder that shares one byte
// counter with the input iterator. Fault offsets count the offending byte as read, which is what
// describe expects.
Decoded<Node> parse_tree(std::string_view text) {
    // The library skips a byte-order mark silently; here it is a byte before the value.
    if (text.starts_with(BYTE_ORDER_MARK)) return std::unexpected(Fault{"byte-order mark before the value", 1});
    // The library's lexer takes a NUL byte for the end of the input, which would
    // let anything after it through. No well-formed document holds one.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        // A NUL at index 4 gives offset 5, which describe turns back into index 4, column 5 on the
        // first line.
        return std::unexpected(Fault{"unexpected NUL byte", nul + 1});
    }
    // Declared before the builder and the iterators because both keep a pointer to it.
    std::size_t taken = 0;
    TreeBuilder builder(text, &taken);
    // The end iterator gets no counter because it is compared and not advanced. Strict mode makes
    // anything but whitespace after the value a fault, and comments are faults too.
    const bool parsed = nlohmann::json::sax_parse(CountingIterator(text.data(), &taken),
                                                  CountingIterator(text.data() + text.size(), nullptr), &builder,
                                                  nlohmann::json::input_format_t::json, /*strict=*/true,
                                                  /*ignore_comments=*/false);
    return builder.result(parsed);
}

// "what at line L, column C", placing the last byte read; lines and columns count from 1, columns in bytes.
std::string describe(const Fault& fault, std::string_view text) {
    const std::size_t last = std::min(fault.offset == 0 ? 0 : fault.offset - 1, text.size());
    const std::string_view before = text.substr(0, last);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    // Without an earlier newline the column is the index plus one. Otherwise the distance from the
    // newline already counts from 1.
    const std::size_t column = line_start == std::string_view::npos ? last + 1 : last - line_start;
    return fault.what + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// ---------------------------------------------------------------------------
// Decoding values of the tree.

std::string_view kind_name(const Node& node) {
    // These words appear in fault messages. The two integer kinds get different names so that a
    // refused negative number can be told from a refused type.
    switch (node.kind) {
        case Node::Kind::null: return "null";
        case Node::Kind::boolean: return "boolean";
        case Node::Kind::unsigned_integer: return "integer";
        case Node::Kind::signed_integer: return "negative integer";
        case Node::Kind::floating: return "floating-point number";
        case Node::Kind::string: return "string";
        case Node::Kind::array: return "array";
        case Node::Kind::object: return "object";
    }
    return "value";
}

// Builds texts such as "invalid type: string, expected u64", placed at the value. The result
// converts to a Decoded of any type, so each decoder can return it directly.
std::unexpected<Fault> wrong_kind(const Node& node, std::string_view expected) {
    return std::unexpected(
        Fault{"invalid type: " + std::string(kind_name(node)) + ", expected " + std::string(expected), node.offset});
}

// Free values: objects become maps in byte order of the keys, the later of
// repeated keys winning.
nlohmann::json to_free_value(const Node& node) {
    switch (node.kind) {
        case Node::Kind::null: return nullptr;
        case Node::Kind::boolean: return node.boolean;
        // Numbers keep the kind they were read as, so a large 64-bit integer is not rounded by a
        // trip through double.
        case Node::Kind::unsigned_integer: return node.unsigned_integer;
        case Node::Kind::signed_integer: return node.signed_integer;
        case Node::Kind::floating: return node.floating;
        case Node::Kind::string: return node.string;
        case Node::Kind::array: {
            // Created as an array up front: a default json value is null, and an empty input array
            // would stay null if the loop had nothing to push. The object case below does the
            // same.
            nlohmann::json array = nlohmann::json::array();
            for (const Node& item : node.items) array.push_back(to_free_value(item));
            return array;
        }
        case Node::Kind::object: {
            nlohmann::json object = nlohmann::json::object();
            for (const Member& member : node.members) object[member.key] = to_free_value(member.value);
            return object;
        }
    }
    return nullptr;
}

// Every reader and writer overload is declared here, before the templates
// that call them: the record types are found by name lookup, not by ADL, since
// these helpers live in an unnamed namespace.
template <class Record>
struct Schema;
// True for types with a Schema specialization. It keeps the record overloads of decode and encode
// from matching other types. A specialization has to appear before the concept is first checked
// for its record, since the answer may not change later in the file.
template <class Record>
concept HasSchema = requires {
    Schema<Record>::fields;
};

template <class T>
Decoded<void> decode(const Node& node, std::optional<T>& out);
template <class T>
Decoded<void> decode(const Node& node, std::vector<T>& out);
template <class T>
Decoded<void> decode(const Node& node, std::map<std::string, T>& out);
template <HasSchema Record>
Decoded<void> decode(const Node& node, Record& out);

OrderedJson encode(const std::string& value);
OrderedJson encode(std::uint64_t value);
OrderedJson encode(std::int32_t value);
OrderedJson encode(double value);
OrderedJson encode(bool value);
OrderedJson encode(const nlohmann::json& value);
OrderedJson encode(const AppUpdateDownloadEvent& event);
template <class T>
OrderedJson encode(std::span<const T> items);
template <class T>
OrderedJson encode(const std::vector<T>& items);
template <class T>
OrderedJson encode(const std::map<std::string, T>& entries);
template <HasSchema Record>
OrderedJson encode(const Record& record);

Decoded<void> decode(const Node& node, std::string& out) {
    if (node.kind != Node::Kind::string) return wrong_kind(node, "text");
    out = node.string;
    return {};
}

Decoded<void> decode(const Node& node, std::uint64_t& out) {
    // Only integers written without a sign, fraction or exponent pass: 5 is accepted, while 5.0,
    // -1 and -0 are faults, as is anything beyond 64 bits.
    if (node.kind != Node::Kind::unsigned_integer) return wrong_kind(node, "u64");
    out = node.unsigned_integer;
    return {};
}

Decoded<void> decode(const Node& node, std::int32_t& out) {
    // Each half tests the field that belongs to its kind. 2147483647 passes and 2147483648 is a
    // fault; on the other side -2147483648 is the lowest accepted. A signed node needs no upper
    // check because it is below zero.
    const bool fits =
        (node.kind == Node::Kind::unsigned_integer && node.unsigned_integer <= static_cast<std::uint64_t>(INT32_MAX)) ||
        (node.kind == Node::Kind::signed_integer && node.signed_integer >= INT32_MIN);
    if (!fits) return wrong_kind(node, "i32");
    out = node.kind == Node::Kind::unsigned_integer ? static_cast<std::int32_t>(node.unsigned_integer)
                                                    : static_cast<std::int32_t>(node.signed_integer);
    return {};
}

// Accepts integers as well, rounding those a double cannot hold: 9007199254740993 becomes
// 9007199254740992.
Decoded<void> decode(const Node& node, double& out) {
    switch (node.kind) {
        case Node::Kind::unsigned_integer: out = static_cast<double>(node.unsigned_integer); return {};
        case Node::Kind::signed_integer: out = static_cast<double>(node.signed_integer); return {};
        case Node::Kind::floating: out = node.floating; return {};
        default: return wrong_kind(node, "f64");
    }
}

Decoded<void> decode(const Node& node, bool& out) {
    if (node.kind != Node::Kind::boolean) return wrong_kind(node, "bool");
    out = node.boolean;
    return {};
}

Decoded<void> decode(const Node& node, nlohmann::json& out) {
    // Cannot fail, as any parsed value is a valid free value.
    out = to_free_value(node);
    return {};
}

template <class T>
Decoded<void> decode(const Node& node, std::optional<T>& out) {
    // Null means no value, for every T. Even an optional free value becomes empty rather than
    // holding a JSON null.
    if (node.kind == Node::Kind::null) {
        out.reset();
        return {};
    }
    // Decoded into a local first, so a fault leaves out as it was. The vector and map decoders
    // below follow the same rule.
    T value{};
    if (auto decoded = decode(node, value); !decoded) return decoded;
    out = std::move(value);
    return {};
}

template <class T>
Decoded<void> decode(const Node& node, std::vector<T>& out) {
    if (node.kind != Node::Kind::array) return wrong_kind(node, "list");
    std::vector<T> items;
    items.reserve(node.items.size());
    for (const Node& item : node.items) {
        // The first bad item fails the whole list, and the fault carries that item's own place.
        if (auto decoded = decode(item, items.emplace_back()); !decoded) return decoded;
    }
    out = std::move(items);
    return {};
}

template <class T>
Decoded<void> decode(const Node& node, std::map<std::string, T>& out) {
    if (node.kind != Node::Kind::object) return wrong_kind(node, "map");
    std::map<std::string, T> entries;
    for (const Member& member : node.members) {
        T value{};
        if (auto decoded = decode(member.value, value); !decoded) return decoded;
        // A repeated key is allowed here and the later value wins, unlike in a record, where it is
        // a fault. Earlier values are still decoded, so a bad one fails the map even when a good
        // one follows.
        entries.insert_or_assign(member.key, std::move(value));
    }
    out = std::move(entries);
    return {};
}

// ---------------------------------------------------------------------------
// Encoding values for the writers.

OrderedJson encode(const std::string& value) { return value; }
OrderedJson encode(std::uint64_t value) { return value; }
OrderedJson encode(std::int32_t value) { return value; }
// The serializer writes a non-finite number as null.
OrderedJson encode(double value) { return value; }
OrderedJson encode(bool value) { return value; }
// The source keeps its object keys in byte order, so a free value is written in that order and not
// in the order it was read.
OrderedJson encode(const nlohmann::json& value) { return OrderedJson(value); }

// ---------------------------------------------------------------------------
// Record field tables: one row per key, in the order the keys are written,
// saying how the key is read and how an absent value is written.

enum class Need { required, optional };  // optional: a missing key leaves the default
// Matters only for std::optional members that are empty: null writes the key with a null value,
// left_out writes no key.
enum class WhenAbsent { null, left_out };

// One row of a record's table. The member's type is hidden behind plain function pointers, so rows
// for members of different types fit in one constexpr array.
template <class Record>
struct Field {
    std::string_view key;
    Need need;
    Decoded<void> (*read)(const Node&, Record&);
    // Appends the key unless the value is absent and left out.
    void (*write)(const Record&, std::string_view, OrderedJson&);
};

// Declared without a body and used only inside decltype. It finds the record type from a member
// pointer, so a table row names just the member.
template <class C, class V>
C record_of(V C::*);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <auto M>
using RecordOf = decltype(record_of(M));

template <auto M>
Decoded<void> read_member(const Node& node, RecordOf<M>& record) {
    // The member's type picks the decode overload and so decides which JSON is accepted. Null
    // passes for a std::optional member or a free value and is a fault for text, numbers and
    // booleans, whatever the row says about a missing key.
    return decode(node, record.*M);
}

template <auto M, WhenAbsent Absent>
void write_member(const RecordOf<M>& record, std::string_view key, OrderedJson& object) {
    const auto& value = record.*M;
    // Chosen at compile time, so an empty optional is handled before it is dereferenced. For other
    // members the Absent setting has no effect and the key is written each time.
    if constexpr (is_optional<std::remove_cvref_t<decltype(value)>>::value) {
        if (!value) {
            if constexpr (Absent == WhenAbsent::null) object[std::string(key)] = nullptr;
            return;
        }
        object[std::string(key)] = encode(*value);
    } else {
        object[std::string(key)] = encode(value);
    }
}

// Makes a row from a member pointer. Rows that do not ask for left_out write null for an empty
// optional.
template <auto M, WhenAbsent Absent = WhenAbsent::null>
constexpr Field<RecordOf<M>> field(std::string_view key, Need need) {
    return {key, need, &read_member<M>, &write_member<M, Absent>};
}

// Reads an object into a fresh record by matching each member against the table, then checks for
// required keys. Out is replaced only when everything has passed.
template <class Record>
Decoded<void> decode_record(const Node& node, Record& out) {
    constexpr auto& fields = Schema<Record>::fields;
    if (node.kind != Node::Kind::object) return wrong_kind(node, Schema<Record>::name);
    // Value-initialized, so an optional key that is missing leaves the default given by the record
    // type.
    Record record{};
    std::array<bool, std::size(fields)> seen{};
    for (const Member& member : node.members) {
        const auto row =
            std::find_if(std::begin(fields), std::end(fields), [&](const auto& f) { return f.key == member.key; });
        // Unknown keys are skipped without decoding their values or checking for repeats, so a
        // document may carry extra keys.
        if (row == std::end(fields)) continue;
        const auto index = static_cast<std::size_t>(row - std::begin(fields));
        // Checked before the value is read, so a repeat is reported even if its value would fail
        // too. This is why the tree keeps repeated members.
        if (seen[index]) {
            return std::unexpected(
                Fault{"duplicate key `" + member.key + "` in " + std::string(Schema<Record>::name), member.offset});
        }
        seen[index] = true;
        if (auto decoded = row->read(member.value, record); !decoded) return decoded;
    }
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (!seen[i] && fields[i].need == Need::required) {
            return std::unexpected(
                Fault{"missing key `" + std::string(fields[i].key) + "` in " + std::string(Schema<Record>::name),
                      node.end_offset});
        }
    }
    out = std::move(record);
    return {};
}

template <class Record>
OrderedJson encode_record(const Record& record) {
    OrderedJson object = OrderedJson::object();
    // The order-keeping JSON type holds keys as they are added, so the table's row order becomes
    // the output order.
    for (const auto& f : Schema<Record>::fields) f.write(record, f.key, object);
    return object;
}

template <HasSchema Record>
Decoded<void> decode(const Node& node, Record& out) {
    return decode_record(node, out);
}

template <HasSchema Record>
OrderedJson encode(const Record& record) {
    return encode_record(record);
}

template <class T>
OrderedJson encode(std::span<const T> items) {
    OrderedJson array = OrderedJson::array();
    for (const T& item : items) array.push_back(encode(item));
    return array;
}

template <class T>
OrderedJson encode(const std::vector<T>& items) {
    return encode(std::span<const T>(items));
}

// Entries come out in the byte order of their names, since std::map holds them that way.
template <class T>
OrderedJson encode(const std::map<std::string, T>& entries) {
    OrderedJson object = OrderedJson::object();
    for (const auto& [name, value] : entries) object[name] = encode(value);
    return object;
}

constexpr Need REQUIRED = Need::required;
constexpr Need OPTIONAL = Need::optional;
constexpr WhenAbsent LEFT_OUT = WhenAbsent::left_out;

// The tables below fix the text format. Changing a key or marking a new one REQUIRED makes
// documents written before the change fail to read; a new OPTIONAL row keeps them readable. Moving
// a row changes only the order of the output. The name is used in fault texts.
template <>
struct Schema<TodoItem> {
    static constexpr std::string_view name = "TodoItem";
    static constexpr Field<TodoItem> fields[] = {
        field<&TodoItem::id>("id", REQUIRED),
        field<&TodoItem::title>("title", REQUIRED),
        field<&TodoItem::created_at>("createdAt", REQUIRED),
        field<&TodoItem::due_at>("dueAt", OPTIONAL),
        field<&TodoItem::reminder_minutes>("reminderMinutes", OPTIONAL),
        // Only a missing key gives false; null is a fault.
        field<&TodoItem::reminder_content_hidden>("reminderContentHidden", OPTIONAL),
        field<&TodoItem::reminder_repeat_minutes>("reminderRepeatMinutes", OPTIONAL),
        field<&TodoItem::reminded_at>("remindedAt", OPTIONAL),
        field<&TodoItem::completed_at>("completedAt", OPTIONAL),
    };
};

// Every key may be missing, so {} reads as a default action. The LEFT_OUT rows drop their key when
// the member is an empty optional.
template <>
struct Schema<LocalAction> {
    static constexpr std::string_view name = "LocalAction";
    static constexpr Field<LocalAction> fields[] = {
        field<&LocalAction::name, LEFT_OUT>("name", OPTIONAL),
        field<&LocalAction::preview_path, LEFT_OUT>("previewPath", OPTIONAL),
        field<&LocalAction::sprite_path, LEFT_OUT>("spritePath", OPTIONAL),
        field<&LocalAction::frame_count>("frameCount", OPTIONAL),
        field<&LocalAction::frame_width>("frameWidth", OPTIONAL),
        field<&LocalAction::frame_height>("frameHeight", OPTIONAL),
        field<&LocalAction::frame_duration_ms>("frameDurationMs", OPTIONAL),
        field<&LocalAction::looped>("looped", OPTIONAL),
        field<&LocalAction::mirror_for_left, LEFT_OUT>("mirrorForLeft", OPTIONAL),
        field<&LocalAction::speech_path, LEFT_OUT>("speechPath", OPTIONAL),
        field<&LocalAction::speech_trigger_probability, LEFT_OUT>("speechTriggerProbability", OPTIONAL),
        field<&LocalAction::speech_cooldown_ms, LEFT_OUT>("speechCooldownMs", OPTIONAL),
    };
};

// petId is the one row here that drops its key when empty; the other rows write their key each
// time.
template <>
struct Schema<LocalPet> {
    static constexpr std::string_view name = "LocalPet";
    static constexpr Field<LocalPet> fields[] = {
        field<&LocalPet::pet_id, LEFT_OUT>("petId", OPTIONAL),
        field<&LocalPet::pet_key>("petKey", REQUIRED),
        field<&LocalPet::name>("name", REQUIRED),
        field<&LocalPet::resource_version>("resourceVersion", REQUIRED),
        field<&LocalPet::format>("format", REQUIRED),
        field<&LocalPet::default_action>("defaultAction", REQUIRED),
        field<&LocalPet::cover_path>("coverPath", OPTIONAL),
        field<&LocalPet::manifest_path>("manifestPath", OPTIONAL),
        field<&LocalPet::resource_path>("resourcePath", OPTIONAL),
        field<&LocalPet::manifest>("manifest", OPTIONAL),
        field<&LocalPet::actions>("actions", REQUIRED),
    };
};

// Both keys may be missing, so {} reads as the default state.
template <>
struct Schema<DesktopState> {
    static constexpr std::string_view name = "DesktopState";
    static constexpr Field<DesktopState> fields[] = {
        field<&DesktopState::pet>("pet", OPTIONAL),
        field<&DesktopState::claimed_at>("claimedAt", OPTIONAL),
    };
};

template <>
struct Schema<SpeechLine> {
    static constexpr std::string_view name = "SpeechLine";
    static constexpr Field<SpeechLine> fields[] = {
        field<&SpeechLine::text>("text", REQUIRED),
        field<&SpeechLine::weight>("weight", REQUIRED),
    };
};

template <>
struct Schema<ClaimRequest> {
    static constexpr std::string_view name = "ClaimRequest";
    static constexpr Field<ClaimRequest> fields[] = {
        field<&ClaimRequest::claim_code>("claimCode", REQUIRED),
    };
};

template <>
struct Schema<ClaimFile> {
    static constexpr std::string_view name = "ClaimFile";
    static constexpr Field<ClaimFile> fields[] = {
        field<&ClaimFile::path>("path", REQUIRED),
        field<&ClaimFile::url>("url", REQUIRED),
    };
};

template <>
struct Schema<ClaimPayload> {
    static constexpr std::string_view name = "ClaimPayload";
    static constexpr Field<ClaimPayload> fields[] = {
        field<&ClaimPayload::pet_key>("petKey", REQUIRED),
        field<&ClaimPayload::resource_version>("resourceVersion", REQUIRED),
        field<&ClaimPayload::manifest>("manifest", REQUIRED),
        field<&ClaimPayload::files>("files", REQUIRED),
    };
};

// Only the code has to be present. Keys beside these three are skipped, so a reply may carry more
// fields.
template <>
struct Schema<ApiEnvelope> {
    static constexpr std::string_view name = "ApiEnvelope";
    static constexpr Field<ApiEnvelope> fields[] = {
        field<&ApiEnvelope::code>("code", REQUIRED),
        // A missing message is the empty text; null is a fault.
        field<&ApiEnvelope::message>("message", OPTIONAL),
        field<&ApiEnvelope::data>("data", OPTIONAL),
    };
};

template <>
struct Schema<ClaimProgress> {
    static constexpr std::string_view name = "ClaimProgress";
    static constexpr Field<ClaimProgress> fields[] = {
        field<&ClaimProgress::phase>("phase", REQUIRED),
        field<&ClaimProgress::message>("message", REQUIRED),
        field<&ClaimProgress::completed_files>("completedFiles", REQUIRED),
        field<&ClaimProgress::total_files>("totalFiles", REQUIRED),
        field<&ClaimProgress::concurrency>("concurrency", REQUIRED),
        field<&ClaimProgress::attempt>("attempt", OPTIONAL),
        field<&ClaimProgress::max_attempts>("maxAttempts", OPTIONAL),
    };
};

template <>
struct Schema<AppUpdateStatus> {
    static constexpr std::string_view name = "AppUpdateStatus";
    static constexpr Field<AppUpdateStatus> fields[] = {
        field<&AppUpdateStatus::configured>("configured", REQUIRED),
        field<&AppUpdateStatus::available>("available", REQUIRED),
        field<&AppUpdateStatus::current_version>("currentVersion", REQUIRED),
        field<&AppUpdateStatus::version>("version", OPTIONAL),
        field<&AppUpdateStatus::notes>("notes", OPTIONAL),
        field<&AppUpdateStatus::date>("date", OPTIONAL),
    };
};

template <>
struct Schema<UpdateDownloadStarted> {
    // Written out as the event tag too, so a change here changes the JSON and not just a fault
    // text. The same holds for "Progress" below.
    static constexpr std::string_view name = "Started";
    static constexpr Field<UpdateDownloadStarted> fields[] = {
        field<&UpdateDownloadStarted::content_length>("contentLength", OPTIONAL),
    };
};

template <>
struct Schema<UpdateDownloadProgress> {
    static constexpr std::string_view name = "Progress";
    static constexpr Field<UpdateDownloadProgress> fields[] = {
        field<&UpdateDownloadProgress::chunk_length>("chunkLength", REQUIRED),
    };
};

template <>
struct Schema<CaptureResult> {
    static constexpr std::string_view name = "CaptureResult";
    static constexpr Field<CaptureResult> fields[] = {
        field<&CaptureResult::copied>("copied", REQUIRED),
        field<&CaptureResult::saved>("saved", REQUIRED),
        field<&CaptureResult::path>("path", OPTIONAL),
    };
};

template <>
struct Schema<CursorPosition> {
    static constexpr std::string_view name = "CursorPosition";
    static constexpr Field<CursorPosition> fields[] = {
        field<&CursorPosition::x>("x", REQUIRED),
        field<&CursorPosition::y>("y", REQUIRED),
    };
};

template <>
struct Schema<PetMoveResult> {
    static constexpr std::string_view name = "PetMoveResult";
    static constexpr Field<PetMoveResult> fields[] = {
        field<&PetMoveResult::hit_boundary>("hitBoundary", REQUIRED),
        field<&PetMoveResult::x>("x", REQUIRED),
    };
};

// The download event is a tagged variant: `event` names it, `data` (when the
// variant has content) holds it.
constexpr std::string_view EVENT_KEY = "event";
constexpr std::string_view DATA_KEY = "data";
constexpr std::string_view FINISHED_EVENT = "Finished";

// Writes the tag first, then the content if the variant has any. A chunk length of 1024 gives
// {"event":"Progress","data":{"chunkLength":1024}}, and the finished event gives
// {"event":"Finished"} with no data key. A new variant type needs its own Schema, or this does not
// compile.
OrderedJson encode(const AppUpdateDownloadEvent& event) {
    OrderedJson object = OrderedJson::object();
    std::visit(
        [&]<class Variant>(const Variant& content) {
            if constexpr (std::is_same_v<Variant, UpdateDownloadFinished>) {
                object[std::string(EVENT_KEY)] = FINISHED_EVENT;
            } else {
                // The content's schema is named after its variant.
                object[std::string(EVENT_KEY)] = Schema<Variant>::name;
                object[std::string(DATA_KEY)] = encode_record(content);
            }
        },
        event);
    return object;
}

// ---------------------------------------------------------------------------
// Layouts. Dumping never throws: text that is not valid UTF-8 is replaced.

constexpr int PRETTY_INDENT = 2;

template <class Json>
std::string dump(const Json& value, int indent) {
    return value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

template <class T>
std::string compact(const T& value) {
    return dump(encode(value), -1);
}

template <class T>
std::string pretty(const T& value) {
    return dump(encode(value), PRETTY_INDENT);
}

// Parses, then decodes, and describes a fault from either step against the same bytes, since the
// offsets count from their start. The value returned owns its data and does not refer to the
// input.
template <class T>
Result<T> read_document(std::string_view bytes) {
    auto tree = parse_tree(bytes);
    if (!tree) return std::unexpected(describe(tree.error(), bytes));
    T value{};
    if (auto decoded = decode(*tree, value); !decoded) return std::unexpected(describe(decoded.error(), bytes));
    return value;
}

bool is_integer(const nlohmann::json& value) { return value.is_number_unsigned() || value.is_number_integer(); }

bool same_integer(const nlohmann::json& a, const nlohmann::json& b) {
    // The library calls unsigned numbers integers too; only the signed kind can be negative.
    const auto sign = [](const nlohmann::json& v) {
        return v.type() == nlohmann::json::value_t::number_integer && v.get<std::int64_t>() < 0;
    };
    // A negative number can equal only another negative one. Without this test -1 read as unsigned
    // would be 18446744073709551615 and match that number. When neither is negative, both fit the
    // unsigned type, so a signed 5 equals an unsigned 5.
    if (sign(a) || sign(b)) return sign(a) && sign(b) && a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

}  // namespace

// The compact writers put a record on one line with its keys in table order. An empty span gives
// [].
std::string to_json(const TodoItem& item) { return compact(item); }
std::string to_json(std::span<const TodoItem> items) { return compact(items); }
std::string to_json(const LocalAction& action) { return compact(action); }
std::string to_json(const LocalPet& pet) { return compact(pet); }
std::string to_json(const DesktopState& state) { return compact(state); }
std::string to_json(const SpeechLine& line) { return compact(line); }
std::string to_json(std::span<const SpeechLine> lines) { return compact(lines); }
std::string to_json(const ClaimRequest& request) { return compact(request); }
std::string to_json(const ClaimProgress& progress) { return compact(progress); }
std::string to_json(const AppUpdateStatus& status) { return compact(status); }
std::string to_json(const AppUpdateDownloadEvent& event) { return compact(event); }
std::string to_json(const CaptureResult& result) { return compact(result); }
std::string to_json(const CursorPosition& position) { return compact(position); }
std::string to_json(const PetMoveResult& result) { return compact(result); }

// The same content as the compact writers, laid out with an indent of two spaces. A claim request
// has only the compact form.
std::string to_json_pretty(const TodoItem& item) { return pretty(item); }
std::string to_json_pretty(std::span<const TodoItem> items) { return pretty(items); }
std::string to_json_pretty(const LocalAction& action) { return pretty(action); }
std::string to_json_pretty(const LocalPet& pet) { return pretty(pet); }
std::string to_json_pretty(const DesktopState& state) { return pretty(state); }
std::string to_json_pretty(const SpeechLine& line) { return pretty(line); }
std::string to_json_pretty(std::span<const SpeechLine> lines) { return pretty(lines); }
std::string to_json_pretty(const ClaimProgress& progress) { return pretty(progress); }
std::string to_json_pretty(const AppUpdateStatus& status) { return pretty(status); }
std::string to_json_pretty(const AppUpdateDownloadEvent& event) { return pretty(event); }
std::string to_json_pretty(const CaptureResult& result) { return pretty(result); }
std::string to_json_pretty(const CursorPosition& position) { return pretty(position); }
std::string to_json_pretty(const PetMoveResult& result) { return pretty(result); }

// Free values go straight to dump without encode, with object keys in byte order.
std::string write_json(const nlohmann::json& value) { return dump(value, -1); }
std::string write_json_pretty(const nlohmann::json& value) { return dump(value, PRETTY_INDENT); }

// The root has to be an array, and one bad item fails the whole list rather than being dropped.
Result<std::vector<TodoItem>> read_todo_list(std::string_view bytes) {
    return read_document<std::vector<TodoItem>>(bytes);
}
Result<DesktopState> read_desktop_state(std::string_view bytes) { return read_document<DesktopState>(bytes); }
Result<SpeechLine> read_speech_line(std::string_view bytes) { return read_document<SpeechLine>(bytes); }
Result<ApiEnvelope> read_api_envelope(std::string_view bytes) { return read_document<ApiEnvelope>(bytes); }
// Accepts any JSON value as the root. Decoding a free value cannot fail, so the faults come from
// parse_tree alone: bad syntax, a byte-order mark, a NUL byte, trailing text or nesting that is
// too deep. Repeated keys are no fault, and the later one wins.
Result<nlohmann::json> parse_json_strict(std::string_view bytes) { return read_document<nlohmann::json>(bytes); }

bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
    // Has to come before the type test, because equal integers may be held as signed in one value
    // and unsigned in the other.
    if (is_integer(a) && is_integer(b)) return same_integer(a, b);
    // An integer and a float are different even when equal in value, so 1 does not match 1.0.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case nlohmann::json::value_t::array:
            return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                                      [](const auto& x, const auto& y) { return same_json(x, y); });
        case nlohmann::json::value_t::object: {
            // With equal sizes and unique keys, finding each key of a in b is enough; b cannot
            // hold an extra one. Key order plays no part, while arrays above are compared item by
            // item in order.
            if (a.size() != b.size()) return false;
            for (auto it = a.begin(); it != a.end(); ++it) {
                const auto other = b.find(it.key());
                if (other == b.end() || !same_json(*it, *other)) return false;
            }
            return true;
        }
        // Plain double comparison: 0.0 equals -0.0, and NaN equals nothing, itself included.
        case nlohmann::json::value_t::number_float: return a.get<double>() == b.get<double>();
        default: return a == b;
    }
}

}  // namespace records
