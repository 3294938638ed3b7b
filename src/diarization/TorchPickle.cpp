/*
 * Reads a pickle with a small stack machine that never runs code. Machine::run decodes one opcode
 * at a time and builds shared Value nodes on its stack and memo. global() refuses forbidden names,
 * and call() turns the few understood callables into dicts, tensors or parameters and everything
 * else into inert placeholders. Every allocation is charged to one Budget and every container fill
 * goes through nest(), so memory and nesting stay bounded. load() runs the machine and then
 * release() breaks cycles in whatever it does not return; toFloat later walks a checked tensor's
 * strides.
 */
#include "diarization/TorchPickle.h"

#include "diarization/SpeakerModelError.h"
#include "compute/Kernels.h"

#include <array>
#include <bit>
#include <cstring>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

namespace talvoro::diarization::pickle {
namespace {

using Kind = SpeakerModelError::Kind;

[[noreturn]] void bad(const std::string& reason) { throw SpeakerModelError(Kind::badPickle, reason); }
[[noreturn]] void badTensor(const std::string& reason) { throw SpeakerModelError(Kind::badTensor, reason); }

// Modules whose every global can run code or reach the system.
const std::set<std::string>& forbiddenModules() {
    // global() checks both the full module and its first dotted component, so a submodule such as
    // "os.path" is refused through "os".
    static const std::set<std::string> modules = {
        "os", "posix", "nt", "subprocess", "sys", "shutil", "importlib", "runpy", "socket", "ctypes",
        "pickle", "_pickle", "marshal", "code", "pty", "types", "operator", "functools", "webbrowser",
        "commands", "platform", "signal", "multiprocessing", "asyncio", "io", "pathlib", "tempfile",
        "torch._ops", "torch.ops", "numpy.testing"};
    return modules;
}

// The only globals of builtins that may appear, and then only as placeholders.
const std::set<std::string>& harmlessBuiltins() {
    // Any other name from builtins or __builtin__ refuses the file; these pass global(), and since
    // call() runs no builtins they end up as placeholders.
    static const std::set<std::string> names = {"set", "frozenset", "bytearray", "slice", "range", "complex",
                                                "tuple", "list", "dict", "str", "int", "float", "bool", "bytes", "object",
                                                // enums are pickled as getattr(class, name)
                                                "getattr"};
    return names;
}

// The bytes a pickle's values may take, counted as they are made (never
// given back: a pickle that makes and drops values over and over is refused
// as surely as one that keeps them).
class Budget {
public:
    // The check follows the addition, so only the charge that carries the total past kMemoryBudget
    // throws; reaching exactly the budget is still allowed.
    void charge(std::size_t bytes) {
        used_ += bytes;
        if (used_ > kMemoryBudget)
            bad("the pickle needs more than " + std::to_string(kMemoryBudget >> 20) + " MiB of memory to read");
    }

private:
    std::size_t used_ = 0;
};

// A value with its shared control block.
constexpr std::size_t kValueBytes = sizeof(Value) + 16;

// The charge comes before the allocation, so a pickle over budget is refused before the value
// exists.
ValueRef make(Budget& budget, Value::Kind kind) {
    budget.charge(kValueBytes);
    auto v = std::make_shared<Value>();
    v->kind = kind;
    return v;
}

// A container now holds `child`: its nesting grows to include the child's.
void nest(Value& container, const ValueRef& child) {
    // Depth only grows. A list of depth 0 that receives a tuple of depth 2 becomes depth 3, and a
    // later child of depth 1 leaves it at 3.
    if (!child || child->depth + 1 <= container.depth) return;
    // The bound is checked before the depth is stored, so a container that would sit at kMaxDepth
    // + 1 throws and keeps its old depth.
    if (child->depth + 1 > kMaxDepth) bad("the pickle nests containers deeper than " + std::to_string(kMaxDepth) + " levels");
    container.depth = child->depth + 1;
}

ValueRef global(Budget& budget, const std::string& module, const std::string& name) {
    const std::string full = module + "." + name;
    // The text before the first dot. With no dot, find gives npos and substr keeps the whole
    // module name.
    const std::string root = module.substr(0, module.find('.'));
    // A name starting with two underscores is refused whatever its module.
    if (forbiddenModules().count(module) || forbiddenModules().count(root) || name.find("__") == 0
        || ((module == "builtins" || module == "__builtin__") && !harmlessBuiltins().count(name)))
        throw SpeakerModelError(Kind::forbiddenCode, "the checkpoint asks to run " + full);
    auto v = make(budget, Value::Kind::Global);
    // The name's length comes from the input, so it is charged apart from the fixed value size.
    budget.charge(full.size());
    v->text = full;
    return v;
}

std::optional<StorageType> storageType(const std::string& name) {
    if (name == "torch.FloatStorage") return StorageType::Float;
    if (name == "torch.HalfStorage") return StorageType::Half;
    if (name == "torch.LongStorage") return StorageType::Long;
    return std::nullopt;
}

std::int64_t elementBytes(StorageType type) {
    switch (type) {
    case StorageType::Float: return 4;
    case StorageType::Half: return 2;
    case StorageType::Long: return 8;
    }
    // Reached only for a value outside the enum's three members.
    return 4;
}

std::int64_t asInt(const ValueRef& v, const char* what) {
    // Bool is accepted because True and False are kept as integers 1 and 0, so they can serve as
    // sizes or offsets.
    if (!v || (v->kind != Value::Kind::Int && v->kind != Value::Kind::Bool)) bad(std::string(what) + " is not an integer");
    return v->integer;
}

std::vector<std::int64_t> intTuple(const ValueRef& v, const char* what) {
    if (!v || (v->kind != Value::Kind::Tuple && v->kind != Value::Kind::List)) bad(std::string(what) + " is not a tuple");
    std::vector<std::int64_t> out;
    for (const ValueRef& item : v->items) out.push_back(asInt(item, what));
    return out;
}

// torch._utils._rebuild_tensor_v2(storage, offset, size, stride, ...):
// every element the shape and strides can reach must lie in the storage.
ValueRef rebuildTensor(Budget& budget, const ValueRef& args) {
    // Only the first four arguments are read; any later ones in the tuple are ignored.
    if (args->items.size() < 4) bad("a tensor is rebuilt from too few arguments");
    const ValueRef& storage = args->items[0];
    if (!storage || storage->kind != Value::Kind::Storage) bad("a tensor is rebuilt from something that is not a storage");
    Tensor t;
    t.storage = storage->storage;
    t.offset = asInt(args->items[1], "a tensor offset");
    t.shape = intTuple(args->items[2], "a tensor shape");
    t.stride = intTuple(args->items[3], "a tensor stride");
    if (t.shape.size() != t.stride.size()) badTensor("a tensor's shape and strides differ in length");
    if (t.shape.size() > 8) badTensor("a tensor has more than 8 dimensions");
    if (t.offset < 0) badTensor("a tensor starts before its storage");
    // Worked example: offset 2, shape (3, 4), stride (4, 1) give last = 2 + 2·4 + 3·1 = 13. The
    // storage must then hold at least 14 elements.
    std::int64_t last = t.offset;   // highest element index reached
    std::int64_t count = 1;
    bool empty = false;
    for (std::size_t d = 0; d < t.shape.size(); ++d) {
        const std::int64_t n = t.shape[d], s = t.stride[d];
        if (n < 0 || s < 0) badTensor("a tensor has a negative size or stride");
        // A zero-length dimension means the tensor holds nothing, so the storage bound at the end
        // is skipped; the other dimensions are still checked for sign and overflow.
        if (n == 0) { empty = true; continue; }
        // The test is (n - 1)·s ≤ max - last done as a division, so the sum below cannot overflow.
        // A dimension of size 1 adds nothing and is not tested.
        if (n - 1 > 0 && s > (std::numeric_limits<std::int64_t>::max() - last) / (n - 1))
            badTensor("a tensor's strides overflow");
        last += (n - 1) * s;
        // count is only an overflow check here; toFloat later multiplies the same shape again.
        if (count > std::numeric_limits<std::int64_t>::max() / n) badTensor("a tensor's size overflows");
        count *= n;
    }
    if (!empty && last >= t.storage->elements)
        badTensor("a tensor reaches past the end of its storage \"" + t.storage->key + "\"");
    auto v = make(budget, Value::Kind::Tensor);
    // Shape and stride vectors: two vectors of int64 per dimension.
    budget.charge(2 * t.shape.size() * sizeof(std::int64_t));
    v->tensor = std::move(t);
    return v;
}

// Only three kinds of global name do anything: OrderedDict becomes an empty dict and the two
// rebuild functions produce tensors. Every other callable, including a placeholder, yields a new
// placeholder with the same text.
ValueRef call(Budget& budget, const ValueRef& callable, const ValueRef& args) {
    if (!callable || (callable->kind != Value::Kind::Global && callable->kind != Value::Kind::Placeholder))
        bad("REDUCE on something that cannot be called");
    if (!args || args->kind != Value::Kind::Tuple) bad("REDUCE without an argument tuple");
    if (callable->kind == Value::Kind::Global) {
        const std::string& name = callable->text;
        // The constructor arguments are dropped; the entries of the dict arrive afterwards through
        // SETITEM or SETITEMS.
        if (name == "collections.OrderedDict") return make(budget, Value::Kind::Dict);
        if (name == "torch._utils._rebuild_tensor_v2") return rebuildTensor(budget, args);
        if (name == "torch._utils._rebuild_parameter" || name == "torch._utils._rebuild_parameter_with_state") {
            if (args->items.empty() || !args->items[0] || args->items[0]->kind != Value::Kind::Tensor)
                bad("a parameter is rebuilt from something that is not a tensor");
            // The parameter is the same tensor value, shared, not a copy.
            return args->items[0];
        }
    }
    // Anything else is only described, never run.
    auto v = make(budget, Value::Kind::Placeholder);
    v->text = callable->text;
    return v;
}

// Holds the read position, the value stack, the marks (stack heights saved by MARK), the memo and
// the storages already loaded. load() runs it once and then calls release() whether run() returned
// or threw.
class Machine {
public:
    Machine(std::span<const std::byte> data, const StorageLoader& storages) : data_(data), storages_(storages) {}

    // The loop ends only at STOP; every other way out is an exception.
    ValueRef run() {
        for (;;) {
            const std::uint8_t op = u8();
            switch (op) {
            // Only protocols 2 to 5 are accepted; the byte after the opcode is the protocol
            // number.
            case 0x80: { const int protocol = u8(); if (protocol < 2 || protocol > 5) bad("pickle protocol " + std::to_string(protocol) + " is not supported"); break; }
            // Only the 8-byte frame length is skipped; the framed bytes are then read as ordinary
            // opcodes.
            case 0x95: take(8); break;                                     // FRAME: framing only
            case 0x2e: {                                                   // STOP
                // A well-formed pickle leaves exactly one value and no open mark.
                if (stack_.size() != 1 || !marks_.empty()) bad("the pickle ends with a broken stack");
                return stack_.back();
            }
            // The saved height is the boundary that pop(), top() and popMark() respect.
            case 0x28: budget_.charge(sizeof(std::size_t)); marks_.push_back(stack_.size()); break; // MARK
            case 0x30: pop(); break;                                       // POP
            case 0x31: popMark(); break;                                   // POP_MARK
            // The same reference is pushed twice, so both slots share one Value.
            case 0x32: push(top()); break;                                 // DUP
            case 0x4e: push(make(budget_, Value::Kind::None)); break;               // NONE
            // Opcode 0x88 yields 1 (true) and 0x89 yields 0 (false).
            case 0x88: case 0x89: { auto v = make(budget_, Value::Kind::Bool); v->integer = op == 0x88; push(v); break; }
            // The int32 cast gives BININT its sign: bytes ff ff ff ff read as -1. The 1- and
            // 2-byte forms stay unsigned.
            case 0x4a: pushInt(std::int32_t(le(4))); break;                // BININT
            case 0x4b: pushInt(std::int64_t(le(1))); break;                // BININT1
            case 0x4d: pushInt(std::int64_t(le(2))); break;                // BININT2
            case 0x8a: longInt(u8()); break;                               // LONG1
            case 0x8b: longInt(le(4)); break;                              // LONG4
            case 0x47: {                                                   // BINFLOAT (big-endian)
                std::uint64_t bits = 0;
                for (std::byte b : take(8)) bits = (bits << 8) | std::to_integer<std::uint64_t>(b);
                auto v = make(budget_, Value::Kind::Float);
                // The 8 bytes are assembled most-significant first and reinterpreted as an IEEE
                // double.
                v->real = std::bit_cast<double>(bits);
                push(v);
                break;
            }
            // Every string form stores its raw bytes in text; the encoding is not checked.
            case 0x58: text(le(4), Value::Kind::Text); break;              // BINUNICODE
            case 0x8c: text(u8(), Value::Kind::Text); break;               // SHORT_BINUNICODE
            case 0x8d: text(le(8), Value::Kind::Text); break;              // BINUNICODE8
            case 0x54: text(le(4), Value::Kind::Text); break;              // BINSTRING
            case 0x55: text(u8(), Value::Kind::Text); break;               // SHORT_BINSTRING
            case 0x42: text(le(4), Value::Kind::Bytes); break;             // BINBYTES
            case 0x43: text(u8(), Value::Kind::Bytes); break;              // SHORT_BINBYTES
            case 0x8e: case 0x96: text(le(8), Value::Kind::Bytes); break;  // BINBYTES8, BYTEARRAY8
            case 0x5d: push(make(budget_, Value::Kind::List)); break;               // EMPTY_LIST
            case 0x29: push(make(budget_, Value::Kind::Tuple)); break;              // EMPTY_TUPLE
            case 0x7d: push(make(budget_, Value::Kind::Dict)); break;               // EMPTY_DICT
            case 0x8f: push(make(budget_, Value::Kind::Set)); break;                // EMPTY_SET
            case 0x6c: collect(Value::Kind::List); break;                  // LIST
            case 0x74: collect(Value::Kind::Tuple); break;                 // TUPLE
            case 0x91: collect(Value::Kind::Set); break;                   // FROZENSET
            // op - 0x84 gives the tuple size: 0x85 builds 1 item, 0x86 builds 2, 0x87 builds 3.
            case 0x85: case 0x86: case 0x87: tupleOf(op - 0x84); break;    // TUPLE1..3
            // The item is popped first so that top() is then the list that receives it.
            case 0x61: { auto item = pop(); addTo(top(), {item}); break; } // APPEND
            case 0x65: case 0x90: { auto items = popMark(); addTo(top(), items); break; } // APPENDS, ADDITEMS
            case 0x64: { auto items = popMark(); auto d = make(budget_, Value::Kind::Dict); setItems(d, items); push(d); break; }
            // SETITEM finds the value on top and the key beneath it, with the dict below both.
            case 0x73: { auto value = pop(); auto key = pop(); setItems(top(), {key, value}); break; } // SETITEM
            case 0x75: { auto items = popMark(); setItems(top(), items); break; } // SETITEMS
            case 0x68: get(u8()); break;                                   // BINGET
            case 0x6a: get(le(4)); break;                                  // LONG_BINGET
            case 0x71: remember(le(1)); break;                              // BINPUT
            case 0x72: remember(le(4)); break;                              // LONG_BINPUT
            // MEMOIZE writes at the next index, equal to the number of memo entries so far.
            case 0x94: remember(memo_.size()); break;                       // MEMOIZE
            case 0x63: {                                                   // GLOBAL
                // GLOBAL carries module and name as two newline-terminated lines in the data.
                const std::string module = line();
                const std::string name = line();
                push(global(budget_, module, name));
                break;
            }
            case 0x93: {                                                   // STACK_GLOBAL
                auto name = pop();
                auto module = pop();
                // The module is pushed before the name, so it is popped second.
                if (module->kind != Value::Kind::Text || name->kind != Value::Kind::Text) bad("STACK_GLOBAL without names");
                push(global(budget_, module->text, name->text));
                break;
            }
            case 0x52: { auto args = pop(); auto callable = pop(); push(call(budget_, callable, args)); break; } // REDUCE
            // A non-tuple argument is replaced by an empty tuple, and the class still goes through
            // call(), so only known names do anything.
            case 0x81: { auto args = pop(); auto cls = pop(); push(call(budget_, cls, args->kind == Value::Kind::Tuple ? args : make(budget_, Value::Kind::Tuple))); break; } // NEWOBJ
            // NEWOBJ_EX's keyword arguments, on top, are popped and dropped.
            case 0x92: { pop(); auto args = pop(); auto cls = pop(); push(call(budget_, cls, args->kind == Value::Kind::Tuple ? args : make(budget_, Value::Kind::Tuple))); break; } // NEWOBJ_EX
            case 0x6f: {                                                   // OBJ
                auto items = popMark();
                if (items.empty()) bad("OBJ without a class");
                auto args = make(budget_, Value::Kind::Tuple);
                // The first value after the mark is the class and the rest become its argument
                // tuple.
                args->items.assign(items.begin() + 1, items.end());
                push(call(budget_, items.front(), args));
                break;
            }
            case 0x62: {                                                   // BUILD: state is taken in, never applied
                // The state is popped and discarded and the target stays on the stack; only a
                // class target is refused.
                pop();
                const auto& target = top();
                if (target->kind == Value::Kind::Global) bad("BUILD on a class");
                break;
            }
            case 0x51: push(persistent(pop())); break;                     // BINPERSID
            default: {
                char hex[8];
                // "0x%02x" of a byte takes 4 characters plus the terminator, which fits in 8.
                std::snprintf(hex, sizeof hex, "0x%02x", op);
                bad(std::string("the pickle opcode ") + hex + " is not supported");
            }
            }
        }
    }

    // Empties every container still reachable from the stack and the memo
    // but not from `keep`, so no cycle of values is left behind (shared
    // ownership alone never frees one). `keep`'s own graph is its reader's.
    void release(const ValueRef& keep = nullptr) {
        // The first pass marks everything reachable from keep as seen, so the second pass leaves
        // it intact.
        std::set<const Value*> seen;
        for (std::vector<ValueRef> kept{keep}; !kept.empty();) {
            const ValueRef v = kept.back();
            kept.pop_back();
            if (!v || !seen.insert(v.get()).second) continue;
            kept.insert(kept.end(), v->items.begin(), v->items.end());
            for (const auto& [key, value] : v->entries) {
                kept.push_back(key);
                kept.push_back(value);
            }
        }
        // Every value on the stack or in the memo not yet seen is emptied. Its children are moved
        // out and then visited, so any cycle among them loses its links.
        std::vector<ValueRef> pending(stack_.begin(), stack_.end());
        for (const auto& [index, v] : memo_) pending.push_back(v);
        while (!pending.empty()) {
            const ValueRef v = pending.back();
            pending.pop_back();
            if (!v || !seen.insert(v.get()).second) continue;
            for (auto& item : v->items) pending.push_back(std::move(item));
            for (auto& [key, value] : v->entries) {
                pending.push_back(std::move(key));
                pending.push_back(std::move(value));
            }
            v->items.clear();
            v->entries.clear();
        }
    }

private:
    std::span<const std::byte> take(std::uint64_t count) {
        // Comparing against the bytes remaining, not at_ + count, keeps a huge count from
        // overflowing.
        if (count > data_.size() - at_) bad("the pickle is truncated");
        auto out = data_.subspan(at_, count);
        at_ += count;
        return out;
    }
    std::uint8_t u8() { return std::to_integer<std::uint8_t>(take(1)[0]); }
    std::uint64_t le(int width) {
        std::uint64_t value = 0;
        auto bytes = take(std::uint64_t(width));
        // Little-endian: the highest-addressed byte is shifted in first.
        for (int i = width - 1; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint64_t>(bytes[std::size_t(i)]);
        return value;
    }
    std::string line() {
        std::string out;
        for (;;) {
            const char c = char(u8());
            if (c == '\n') return out;
            // The size is tested before each append, so a name of up to 257 bytes is accepted.
            if (out.size() > 256) bad("a global name is too long");
            out += c;
        }
    }
    void push(ValueRef v) {
        budget_.charge(sizeof(ValueRef));
        stack_.push_back(std::move(v));
    }
    void remember(std::uint64_t index) {
        // A map node: the key, the reference and the node's own links.
        budget_.charge(64);
        // The memo keeps its own reference, and the value stays on the stack.
        memo_[index] = top();
    }
    ValueRef pop() {
        // Nothing at or below the latest mark can be popped, so values pushed before a MARK are
        // shielded from opcodes that follow it.
        if (stack_.empty() || (!marks_.empty() && stack_.size() <= marks_.back())) bad("the pickle pops an empty stack");
        auto v = std::move(stack_.back());
        stack_.pop_back();
        return v;
    }
    const ValueRef& top() {
        if (stack_.empty() || (!marks_.empty() && stack_.size() <= marks_.back())) bad("the pickle reads an empty stack");
        return stack_.back();
    }
    std::vector<ValueRef> popMark() {
        if (marks_.empty()) bad("the pickle has no mark to return to");
        const std::size_t mark = marks_.back();
        marks_.pop_back();
        // The values above the mark, in the order they were pushed.
        std::vector<ValueRef> items(stack_.begin() + std::ptrdiff_t(mark), stack_.end());
        stack_.resize(mark);
        return items;
    }
    void pushInt(std::int64_t value) {
        auto v = make(budget_, Value::Kind::Int);
        v->integer = value;
        push(v);
    }
    void longInt(std::uint64_t length) {
        if (length > 8) bad("an integer is wider than 64 bits");
        auto bytes = take(length);
        std::uint64_t value = 0;
        // Two's complement little-endian: one byte ff gives 255 here and -1 after sign extension.
        // A length of 0 gives 0, and 8 bytes need no extension.
        for (std::size_t i = length; i-- > 0;) value = (value << 8) | std::to_integer<std::uint64_t>(bytes[i]);
        if (length > 0 && length < 8 && (std::to_integer<std::uint8_t>(bytes[length - 1]) & 0x80))
            value |= ~std::uint64_t(0) << (8 * length);   // sign extension
        pushInt(std::int64_t(value));
    }
    void text(std::uint64_t length, Value::Kind kind) {
        auto bytes = take(length);
        auto v = make(budget_, kind);
        budget_.charge(bytes.size());
        v->text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        push(v);
    }
    void collect(Value::Kind kind) {
        auto v = make(budget_, kind);
        v->items = popMark();
        budget_.charge(v->items.size() * sizeof(ValueRef));
        for (const ValueRef& item : v->items) nest(*v, item);
        push(v);
    }
    void tupleOf(int count) {
        auto v = make(budget_, Value::Kind::Tuple);
        v->items.resize(std::size_t(count));
        // Popping from the last slot backward keeps the pushed order, so a, b yield (a, b).
        for (int i = count; i-- > 0;) v->items[std::size_t(i)] = pop();
        budget_.charge(v->items.size() * sizeof(ValueRef));
        for (const ValueRef& item : v->items) nest(*v, item);
        push(v);
    }
    void addTo(const ValueRef& target, const std::vector<ValueRef>& items) {
        // A placeholder takes the items without storing them and without a charge.
        if (target->kind == Value::Kind::Placeholder) return;
        if (target->kind != Value::Kind::List && target->kind != Value::Kind::Set) bad("items added to something that is not a list");
        // A growing vector may hold twice what it uses.
        budget_.charge(2 * items.size() * sizeof(ValueRef));
        for (const ValueRef& item : items) nest(*target, item);
        target->items.insert(target->items.end(), items.begin(), items.end());
    }
    void setItems(const ValueRef& target, const std::vector<ValueRef>& items) {
        // An odd count is refused even when the target is a placeholder.
        if (items.size() % 2) bad("a dictionary gets an odd number of items");
        if (target->kind == Value::Kind::Placeholder) return;
        if (target->kind != Value::Kind::Dict) bad("items set on something that is not a dictionary");
        budget_.charge(items.size() * sizeof(std::pair<ValueRef, ValueRef>));
        for (std::size_t i = 0; i < items.size(); i += 2) {
            nest(*target, items[i]);
            nest(*target, items[i + 1]);
            target->entries.emplace_back(items[i], items[i + 1]);
        }
    }
    void get(std::uint64_t index) {
        auto found = memo_.find(index);
        if (found == memo_.end()) bad("the pickle reads a memo entry it never wrote");
        // The memo's value itself is pushed, so later changes through either reference are shared.
        push(found->second);
    }
    ValueRef persistent(const ValueRef& id) {
        // Expected layout is ("storage", type, key, location, count); the location at index 3 is
        // not used.
        if (id->kind != Value::Kind::Tuple || id->items.size() < 5 || id->items[0]->kind != Value::Kind::Text
            || id->items[0]->text != "storage")
            bad("a persistent id that is not a storage");
        const ValueRef& type = id->items[1];
        const auto st = type->kind == Value::Kind::Global ? storageType(type->text) : std::nullopt;
        if (!st) badTensor("the storage type " + type->text + " is not supported");
        if (id->items[2]->kind != Value::Kind::Text) bad("a storage key that is not text");
        const std::string& key = id->items[2]->text;
        const std::int64_t elements = asInt(id->items[4], "a storage size");
        // The cap keeps elements times the widest element (8 bytes) inside int64.
        if (elements < 0 || elements > std::numeric_limits<std::int64_t>::max() / 8)
            badTensor("the storage \"" + key + "\" has an impossible size");
        // operator[] inserts an empty entry on first sight of a key, so each key is loaded and
        // charged once; later ids reuse the same storage.
        auto& cached = storagesByKey_[key];
        if (!cached) {
            budget_.charge(sizeof(Storage) + 2 * key.size() + 64);
            cached = storages_(*st, key, elements);
        }
        // A key first loaded as one type and then named with another is refused.
        if (cached->type != *st) badTensor("the storage \"" + key + "\" is read with two types");
        auto v = make(budget_, Value::Kind::Storage);
        v->storage = cached;
        return v;
    }

    std::span<const std::byte> data_;
    std::size_t at_ = 0;
    const StorageLoader& storages_;
    std::vector<ValueRef> stack_;
    std::vector<std::size_t> marks_;
    std::unordered_map<std::uint64_t, ValueRef> memo_;
    std::unordered_map<std::string, std::shared_ptr<const Storage>> storagesByKey_;
    Budget budget_;
};

} // namespace

// Breaks the tree one level at a time instead of recursing. Children are moved into pending; a
// popped reference whose count is 1 has its children moved out as well, so when it is destroyed
// its vectors are already empty. References with other owners are simply dropped.
Value::~Value() {
    std::vector<ValueRef> pending;
    const auto takeChildren = [&pending](Value& v) {
        for (ValueRef& item : v.items)
            if (item) pending.push_back(std::move(item));
        for (auto& [key, value] : v.entries) {
            if (key) pending.push_back(std::move(key));
            if (value) pending.push_back(std::move(value));
        }
        v.items.clear();
        v.entries.clear();
    };
    takeChildren(*this);
    while (!pending.empty()) {
        ValueRef v = std::move(pending.back());
        pending.pop_back();
        // The last owner: its children come here before it goes, so its own
        // release finds nothing left to recurse into.
        if (v.use_count() == 1) takeChildren(*v);
    }
}

// On success, release() spares everything reachable from the root; on failure, everything is
// emptied before the exception goes on.
ValueRef load(std::span<const std::byte> data, const StorageLoader& storages) {
    Machine machine(data, storages);
    try {
        ValueRef root = machine.run();
        machine.release(root);
        return root;
    } catch (...) {
        machine.release();
        throw;
    }
}

// Relies on rebuildTensor's checks that every reached element lies inside the storage. index
// counts through the shape like an odometer, with the last dimension fastest.
std::vector<float> toFloat(const Tensor& t) {
    std::int64_t count = 1;
    for (std::int64_t n : t.shape) count *= n;
    std::vector<float> out(static_cast<std::size_t>(count));
    // A shape containing 0 yields an empty vector without touching the storage.
    if (count == 0) return out;
    const std::int64_t width = elementBytes(t.storage->type);
    const std::byte* base = t.storage->bytes.data();
    std::vector<std::int64_t> index(t.shape.size(), 0);
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t element = t.offset;
        // Worked example: shape (2, 3) and stride (1, 2) visit elements 0, 2, 4, 1, 3, 5 after the
        // offset, reading a transposed layout in row-major order.
        for (std::size_t d = 0; d < index.size(); ++d) element += index[d] * t.stride[d];
        const std::byte* p = base + element * width;
        switch (t.storage->type) {
        case StorageType::Float: std::memcpy(&out[std::size_t(i)], p, 4); break;
        case StorageType::Half: { std::uint16_t h; std::memcpy(&h, p, 2); out[std::size_t(i)] = compute::halfToFloat(h); break; }
        // Integers wider than 24 bits may round when converted to float.
        case StorageType::Long: { std::int64_t l; std::memcpy(&l, p, 8); out[std::size_t(i)] = float(l); break; }
        }
        // Increments the last dimension and carries into the earlier ones; after the final element
        // every index has rolled back to 0.
        for (std::size_t d = index.size(); d-- > 0;) {
            if (++index[d] < t.shape[d]) break;
            index[d] = 0;
        }
    }
    return out;
}

} // namespace talvoro::diarization::pickle
