/*
 * Turns a pickled PyTorch state dict into a list of tensor descriptions without running any of it.
 * Machine reads the opcodes one at a time, building shared Value objects on a stack with marks and
 * a memo, and charges each object and container slot against one budget. Globals are checked
 * against a short allowlist when pushed, and REDUCE builds the result itself for each allowed
 * callable: an empty Dict for OrderedDict, or a StoredTensor checked for contiguity and bounds.
 * Persistent ids become Storage values. readStateDict runs the machine up to STOP, picks the
 * "state_dict" sub-dict when there is one, keeps its string-keyed tensors in order and refuses
 * overlapping views.
 */
#include "importer/StateDictPickle.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <variant>

#include "importer/ImportError.h"

namespace lirra::importer {

namespace {

// What the pickle builds. Containers are shared so the memo and the stack see one object.
struct Value;
using ValuePtr = std::shared_ptr<Value>;

// A module and name from GLOBAL or STACK_GLOBAL. It is only compared by text and never resolved,
// and it exists on the stack only after allowedGlobal accepted it.
struct Global {
    std::string module;
    std::string name;
};

// Built from a persistent id; key names the stored data and elements is the length the pickle
// declares.
struct Storage {
    StorageType type;
    std::string key;
    std::uint64_t elements;
};

struct Tuple {
    std::vector<ValuePtr> items;
};
struct List {
    std::vector<ValuePtr> items;
};
struct Dict {
    std::vector<std::pair<ValuePtr, ValuePtr>> entries;
};
// Stack sentinel pushed by '(' and found by popToMark; pop refuses to hand it out, so no opcode
// can consume it as a value.
struct Mark {};

struct Value {
    std::variant<std::monostate, bool, std::int64_t, std::string, Tuple, List, Dict, Global, Storage, StoredTensor, Mark> v;
};

// A state dict of the largest Parakeet models builds some tens of thousands of objects; this
// bounds what a hostile pickle can make the importer hold (under 200 bytes each).
constexpr std::size_t objectBudget = 1'000'000;

// Used for content a state dict does not hold, while malformed covers broken structure.
ImportError refused(const std::string& what)
{
    return ImportError("The checkpoint's weights hold " + what
        + ", which a PyTorch state dict never does; nothing from it was run or imported.");
}

ImportError malformed()
{
    return ImportError("The checkpoint's weights (data.pkl) are damaged; the file cannot be imported.");
}

// One static table serves both allowedGlobal and persistentStorage; its keys are class names that
// are valid only under module "torch".
const std::map<std::string, StorageType>& storageTypes()
{
    static const std::map<std::string, StorageType> types {
        { "FloatStorage", StorageType::float32 }, { "HalfStorage", StorageType::float16 },
        { "BFloat16Storage", StorageType::bfloat16 }, { "DoubleStorage", StorageType::float64 },
        { "LongStorage", StorageType::int64 }, { "IntStorage", StorageType::int32 },
        { "ShortStorage", StorageType::int16 }, { "CharStorage", StorageType::int8 },
        { "ByteStorage", StorageType::uint8 }, { "BoolStorage", StorageType::boolean },
    };
    return types;
}

// For example torch.FloatStorage passes, but any other name under torch fails because it is not in
// storageTypes.
bool allowedGlobal(const Global& global)
{
    if (global.module == "collections")
        return global.name == "OrderedDict";
    if (global.module == "torch._utils")
        return global.name == "_rebuild_tensor_v2" || global.name == "_rebuild_parameter";
    return global.module == "torch" && storageTypes().contains(global.name);
}

// Throws malformed on a null pointer or the wrong alternative, so each operand check in the
// machine is just a type check.
template <class T>
const T& as(const ValuePtr& value)
{
    if (!value)
        throw malformed();
    const T* found = std::get_if<T>(&value->v);
    if (!found)
        throw malformed();
    return *found;
}

// Gives false for any value that is not a Global, so reduce can fall through to its refusal.
bool isGlobal(const ValuePtr& value, const char* module, const char* name)
{
    const Global* global = std::get_if<Global>(&value->v);
    return global && global->module == module && global->name == name;
}

// A tuple of integers such as a shape (1024, 80); any non-integer item makes the pickle malformed.
std::vector<std::int64_t> integers(const ValuePtr& value)
{
    std::vector<std::int64_t> out;
    for (const ValuePtr& item : as<Tuple>(value).items)
        out.push_back(as<std::int64_t>(item));
    return out;
}

// _rebuild_tensor_v2(storage, offset, size, stride, requires_grad, backward_hooks): only
// contiguous views, which is what a saved state dict holds.
StoredTensor rebuildTensor(const Tuple& args)
{
    if (args.items.size() != 6)
        throw refused("a tensor rebuilt with unexpected arguments");
    const Storage& storage = as<Storage>(args.items[0]);
    const std::int64_t offset = as<std::int64_t>(args.items[1]);
    StoredTensor tensor { {}, storage.type, integers(args.items[2]), storage.key, 0, storage.elements };
    const std::vector<std::int64_t> stride = integers(args.items[3]);
    // requires_grad and backward_hooks are type-checked only; their values are dropped.
    as<bool>(args.items[4]);
    as<Dict>(args.items[5]);
    if (offset < 0 || stride.size() != tensor.shape.size())
        throw malformed();
    tensor.storageOffset = static_cast<std::uint64_t>(offset);
    // expected is the stride a row-major layout gives each dimension, built from the last one. For
    // shape (4, 3), dimension 1 needs stride 1 and expected becomes 3; dimension 0 then needs
    // stride 3. Extents of 0 or 1 skip the stride test.
    std::int64_t expected = 1;
    for (std::size_t i = tensor.shape.size(); i-- > 0;) {
        if (tensor.shape[i] < 0 || (tensor.shape[i] > 1 && stride[i] != expected))
            throw ImportError("The checkpoint holds a tensor that is not stored contiguously; it cannot be imported.");
        // Keeps the running product at or below 2^48, so neither expected nor elements() can
        // overflow.
        if (tensor.shape[i] > 0 && expected > (std::int64_t(1) << 48) / tensor.shape[i])
            throw malformed();
        expected *= tensor.shape[i];
    }
    // Testing the offset first keeps the subtraction from wrapping. With a storage of 100
    // elements, offset 90 and shape (20), 20 > 10 is refused.
    if (tensor.storageOffset > storage.elements || tensor.elements() > storage.elements - tensor.storageOffset)
        throw ImportError("The checkpoint holds a tensor larger than its stored data; it cannot be imported.");
    return tensor;
}

// Recognises three callables by module and name and builds their result directly. A storage-type
// global used as a callable reaches the refusal, and a callable that is not a Global at all is
// malformed.
Value reduce(const ValuePtr& callable, const ValuePtr& arguments)
{
    const Tuple& args = as<Tuple>(arguments);
    if (isGlobal(callable, "collections", "OrderedDict")) {
        if (!args.items.empty())
            throw refused("an OrderedDict built from arguments");
        return Value { Dict {} };
    }
    if (isGlobal(callable, "torch._utils", "_rebuild_tensor_v2"))
        return Value { rebuildTensor(args) };
    if (isGlobal(callable, "torch._utils", "_rebuild_parameter")) {
        // _rebuild_parameter gives back the tensor it wraps; the flag in the second argument is
        // type-checked only.
        if (args.items.size() != 3)
            throw refused("a parameter rebuilt with unexpected arguments");
        as<bool>(args.items[1]);
        return Value { as<StoredTensor>(args.items[0]) };
    }
    const Global& global = as<Global>(callable);
    throw refused("a call of " + global.module + "." + global.name);
}

// ('storage', storage type, key, location, element count)
Storage persistentStorage(const ValuePtr& id)
{
    const Tuple& pid = as<Tuple>(id);
    if (pid.items.size() != 5 || as<std::string>(pid.items[0]) != "storage")
        throw refused("a reference to something other than a tensor's storage");
    const Global& type = as<Global>(pid.items[1]);
    const auto found = storageTypes().find(type.name);
    if (type.module != "torch" || found == storageTypes().end())
        throw refused("a storage of type " + type.module + "." + type.name);
    const std::string& key = as<std::string>(pid.items[2]);
    as<std::string>(pid.items[3]);
    const std::int64_t elements = as<std::int64_t>(pid.items[4]);
    // The key must be non-empty and contain no '/', because it becomes part of a zip entry path.
    if (elements < 0 || key.empty() || key.find('/') != std::string::npos)
        throw malformed();
    return Storage { found->second, key, static_cast<std::uint64_t>(elements) };
}

// The pickle machine: a stack with marks, and the memo. It owns every object it made, so that
// containers nested arbitrarily deep, or holding themselves, come apart one by one at the end
// instead of in a recursion of destructors.
class Machine {
public:
    explicit Machine(std::string_view data) : data_(data) {}
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    // Clears every Tuple, List and Dict before made_ releases its pointers. This breaks cycles
    // made through the memo and keeps deep nesting from destroying itself recursively.
    ~Machine()
    {
        for (const ValuePtr& value : made_) {
            std::visit([](auto& held) { empty(held); }, value->v);
        }
    }

    // Returns what lies on top of the stack at STOP; if the data ends first, byte() throws.
    ValuePtr run()
    {
        while (true) {
            const unsigned char op = byte();
            if (op == '.')
                return pop();
            step(op);
        }
    }

private:
    // made_ keeps every object alive until the destructor, whatever the stack and memo still hold.
    ValuePtr make(Value value)
    {
        spend(1);
        made_.push_back(std::make_shared<Value>(std::move(value)));
        return made_.back();
    }
    template <class T>
    ValuePtr make(T value)
    {
        return make(Value { std::move(value) });
    }
    // Every object made and every place in a container costs one unit of the budget.
    void spend(std::size_t units)
    {
        // Comparing against the remainder keeps spent_ from overflowing, so spent_ never exceeds
        // objectBudget.
        if (units > objectBudget - spent_)
            throw ImportError("The checkpoint's weights (data.pkl) build implausibly many objects; the file cannot be imported.");
        spent_ += units;
    }
    // Chosen at compile time: Tuple and List clear items, Dict clears entries, and every other
    // alternative does nothing.
    template <class T>
    static void empty(T& held)
    {
        if constexpr (requires { held.items; })
            held.items.clear();
        else if constexpr (requires { held.entries; })
            held.entries.clear();
    }

    unsigned char byte()
    {
        if (at_ >= data_.size())
            throw malformed();
        return static_cast<unsigned char>(data_[at_++]);
    }
    // Little-endian: bytes 0x34 0x12 with width 2 give 0x1234.
    std::uint64_t little(int width)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value |= std::uint64_t(byte()) << (8 * i);
        return value;
    }
    std::string_view bytes(std::uint64_t length)
    {
        // Comparing against the bytes that remain keeps at_ + length from overflowing.
        if (length > data_.size() - at_)
            throw malformed();
        const std::string_view out = data_.substr(at_, static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return out;
    }
    // Only GLOBAL ('c') reads newline-terminated text.
    std::string line()
    {
        const std::size_t end = data_.find('\n', at_);
        if (end == std::string_view::npos)
            throw malformed();
        std::string out(data_.substr(at_, end - at_));
        at_ = end + 1;
        return out;
    }

    void push(ValuePtr value)
    {
        if (stack_.size() > 100000)
            throw malformed();
        stack_.push_back(std::move(value));
    }
    ValuePtr pop()
    {
        // Refusing a mark here means a marked group cannot be broken into by TUPLE2, SETITEM and
        // the like.
        if (stack_.empty() || std::holds_alternative<Mark>(stack_.back()->v))
            throw malformed();
        ValuePtr value = std::move(stack_.back());
        stack_.pop_back();
        return value;
    }
    ValuePtr& top()
    {
        if (stack_.empty())
            throw malformed();
        return stack_.back();
    }
    // Finds the nearest mark, returns the items above it in push order and drops the mark. For
    // example [d, Mark, a, b] returns {a, b} and leaves [d].
    std::vector<ValuePtr> popToMark()
    {
        std::size_t mark = stack_.size();
        while (mark > 0 && !std::holds_alternative<Mark>(stack_[mark - 1]->v))
            --mark;
        if (mark == 0)
            throw malformed();
        std::vector<ValuePtr> items(stack_.begin() + static_cast<std::ptrdiff_t>(mark), stack_.end());
        stack_.resize(mark - 1);
        return items;
    }
    // Stores the top without popping it. A reused index replaces the earlier entry, and indices
    // above ten million are refused.
    void memoize(std::uint64_t index)
    {
        if (index > 10'000'000)
            throw malformed();
        spend(1);
        memo_[index] = top();
    }
    // Hands back the same shared object, so a container that is memoized and filled later is seen
    // filled wherever it was recalled.
    ValuePtr recall(std::uint64_t index)
    {
        const auto found = memo_.find(index);
        if (found == memo_.end())
            throw malformed();
        return found->second;
    }
    void pushGlobal(Global global)
    {
        if (!allowedGlobal(global))
            throw refused("a reference to " + global.module + "." + global.name);
        push(make(std::move(global)));
    }
    // Keys and values alternate in items; the dict stays on the stack under them, and each pair
    // costs one unit.
    void setItems(std::vector<ValuePtr> items)
    {
        if (items.size() % 2)
            throw malformed();
        Dict& dict = std::get<Dict>(dictOnTop()->v);
        spend(items.size() / 2);
        for (std::size_t i = 0; i < items.size(); i += 2)
            dict.entries.emplace_back(items[i], items[i + 1]);
    }
    ValuePtr dictOnTop()
    {
        ValuePtr& value = top();
        if (!std::holds_alternative<Dict>(value->v))
            throw malformed();
        return value;
    }
    // A tuple costs one unit per item plus one for the object in make.
    ValuePtr tuple(std::vector<ValuePtr> items)
    {
        spend(items.size());
        return make(Tuple { std::move(items) });
    }

    void step(unsigned char op)
    {
        switch (op) {
        case 0x80: // PROTO
            // Pickle protocols up to 5 are accepted.
            if (byte() > 5)
                throw malformed();
            return;
        case 0x95: // FRAME
            // The frame length is read and ignored; opcodes are read straight through the frames.
            little(8);
            return;
        case '}': return push(make(Dict {}));
        case ']': return push(make(List {}));
        case ')': return push(tuple({}));
        case '(': return push(make(Mark {}));
        case 'N': return push(make(std::monostate {}));
        case 0x88: return push(make(true));
        case 0x89: return push(make(false));
        // BININT1 and BININT2 are unsigned, while BININT is a signed 32-bit value.
        case 'K': return push(make(std::int64_t(byte())));
        case 'M': return push(make(std::int64_t(little(2))));
        case 'J': return push(make(std::int64_t(std::int32_t(std::uint32_t(little(4))))));
        case 0x8a: { // LONG1
            const unsigned char length = byte();
            if (length > 8)
                throw refused("an integer too large for a tensor's shape");
            std::uint64_t value = length ? little(length) : 0;
            // LONG1 is two's complement. With length 1 and byte 0xff, the sign bit is set, so bits
            // above 8 are filled and the result is -1. Eight bytes already span the whole int64.
            if (length && length < 8 && (value >> (8 * length - 1)) & 1)
                value |= ~std::uint64_t(0) << (8 * length);
            return push(make(std::int64_t(value)));
        }
        case 'X': return push(make(std::string(bytes(little(4)))));
        case 0x8c: return push(make(std::string(bytes(byte())))); // SHORT_BINUNICODE
        case 0x8d: return push(make(std::string(bytes(little(8))))); // BINUNICODE8
        case 'c': {
            std::string module = line();
            std::string name = line();
            return pushGlobal(Global { std::move(module), std::move(name) });
        }
        case 0x93: { // STACK_GLOBAL
            std::string name = as<std::string>(pop());
            std::string module = as<std::string>(pop());
            return pushGlobal(Global { std::move(module), std::move(name) });
        }
        // BINPUT and LONG_BINPUT name the index explicitly; MEMOIZE uses the memo's current size
        // as the next index.
        case 'q': return memoize(byte());
        case 'r': return memoize(little(4));
        case 0x94: return memoize(memo_.size()); // MEMOIZE
        case 'h': return push(recall(byte()));
        case 'j': return push(recall(little(4)));
        case 't': return push(tuple(popToMark()));
        // TUPLE1 to TUPLE3 pop in reverse so the tuple keeps push order.
        case 0x85: return push(tuple({ pop() }));
        case 0x86: {
            ValuePtr second = pop();
            ValuePtr first = pop();
            return push(tuple({ first, second }));
        }
        case 0x87: {
            ValuePtr third = pop();
            ValuePtr second = pop();
            ValuePtr first = pop();
            return push(tuple({ first, second, third }));
        }
        case 'Q': return push(make(persistentStorage(pop())));
        // REDUCE: the argument tuple is on top and the callable sits under it.
        case 'R': {
            ValuePtr arguments = pop();
            ValuePtr callable = pop();
            return push(make(reduce(callable, arguments)));
        }
        case 's': {
            // SETITEM: the value is on top, then the key, then the dict they go into.
            ValuePtr value = pop();
            ValuePtr key = pop();
            return setItems({ key, value });
        }
        case 'u': return setItems(popToMark());
        // DICT builds a fresh dict from the marked items, where SETITEMS fills the dict already
        // below the mark.
        case 'd': {
            std::vector<ValuePtr> items = popToMark();
            push(make(Dict {}));
            return setItems(std::move(items));
        }
        case 'e': { // APPENDS
            std::vector<ValuePtr> items = popToMark();
            List* list = std::get_if<List>(&top()->v);
            if (!list)
                throw malformed();
            spend(items.size());
            list->items.insert(list->items.end(), items.begin(), items.end());
            return;
        }
        case 'a': {
            ValuePtr item = pop();
            List* list = std::get_if<List>(&top()->v);
            if (!list)
                throw malformed();
            spend(1);
            list->items.push_back(item);
            return;
        }
        case 'b': { // BUILD: only an OrderedDict's attributes (torch's _metadata), which are dropped
            ValuePtr state = pop();
            // The state and its target must both be dicts; the state is then discarded.
            if (!std::holds_alternative<Dict>(top()->v) || !std::holds_alternative<Dict>(state->v))
                throw refused("an object built from saved state");
            return;
        }
        default: {
            // Names the opcode in hex: INST (0x69) gives "0x69" from digits[6] and digits[9].
            static const char digits[] = "0123456789abcdef";
            throw refused(std::string("the pickle instruction 0x") + digits[op >> 4] + digits[op & 15]);
        }
        }
    }

    std::string_view data_;
    std::size_t at_ = 0;
    std::vector<ValuePtr> stack_;
    std::map<std::uint64_t, ValuePtr> memo_;
    std::vector<ValuePtr> made_;
    std::size_t spent_ = 0;
};

// The root must be a dict. The first "state_dict" key holding a dict is used instead of it;
// otherwise the root itself is the state dict.
const Dict& stateDict(const ValuePtr& root)
{
    const Dict* dict = std::get_if<Dict>(&root->v);
    if (!dict)
        throw ImportError("The checkpoint's weights are not a state dict; the file cannot be imported.");
    for (const auto& [key, value] : dict->entries) {
        const std::string* name = std::get_if<std::string>(&key->v);
        if (name && *name == "state_dict" && std::holds_alternative<Dict>(value->v))
            return std::get<Dict>(value->v);
    }
    return *dict;
}

} // namespace

// Bytes per element; the return after the switch is reached only by a value outside the listed
// enumerators.
std::size_t elementSize(StorageType type)
{
    switch (type) {
    case StorageType::float64:
    case StorageType::int64: return 8;
    case StorageType::float32:
    case StorageType::int32: return 4;
    case StorageType::float16:
    case StorageType::bfloat16:
    case StorageType::int16: return 2;
    case StorageType::int8:
    case StorageType::uint8:
    case StorageType::boolean: return 1;
    }
    return 1;
}

// Product of the extents; an empty shape, a scalar, counts as 1.
std::uint64_t StoredTensor::elements() const
{
    std::uint64_t count = 1;
    for (std::int64_t extent : shape)
        count *= static_cast<std::uint64_t>(extent);
    return count;
}

namespace {

// Tensors may share a storage as non-overlapping views (a recurrent layer's weights trained as one
// flat buffer), never the same elements twice: each would be read and written once more, so a
// small file could ask for any amount of output.
void refuseOverlappingViews(const std::vector<StoredTensor>& tensors)
{
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> views;
    for (const StoredTensor& tensor : tensors) {
        if (tensor.elements() > 0)
            views[tensor.storageKey].emplace_back(tensor.storageOffset, tensor.storageOffset + tensor.elements());
    }
    for (auto& [key, ranges] : views) {
        std::sort(ranges.begin(), ranges.end());
        for (std::size_t i = 1; i < ranges.size(); ++i) {
            if (ranges[i].first < ranges[i - 1].second)
                throw ImportError("The checkpoint's weights hold tensors that view the same stored data; the file cannot be imported.");
        }
    }
}

} // namespace

std::vector<StoredTensor> readStateDict(std::string_view pickle)
{
    Machine machine(pickle);
    // The machine is destroyed when this function returns, so the tensors are copied out of its
    // Values below.
    const ValuePtr root = machine.run();
    std::vector<StoredTensor> tensors;
    std::map<std::string, std::size_t> positions;
    for (const auto& [key, value] : stateDict(root).entries) {
        const std::string* name = std::get_if<std::string>(&key->v);
        const StoredTensor* tensor = std::get_if<StoredTensor>(&value->v);
        if (!name || !tensor)
            continue; // not a tensor: nothing the networks read
        // positions maps each name to its slot, so a repeated name keeps its first place but takes
        // the last tensor.
        const auto [position, fresh] = positions.try_emplace(*name, tensors.size());
        if (fresh)
            tensors.push_back(*tensor);
        else
            tensors[position->second] = *tensor; // a repeated key keeps its place, as in a dict
        tensors[position->second].name = *name;
    }
    refuseOverlappingViews(tensors);
    return tensors;
}

} // namespace lirra::importer
