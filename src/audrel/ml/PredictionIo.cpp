/*
 * Validates and moves a prediction's tensors. PredictionIo checks that every caller-supplied
 * output backing names a real output, and it fetches inputs and outputs with an exact check of
 * type and shape. readElements and writeElements copy between a possibly strided Tensor and a
 * packed buffer of the same element count.
 */
#include "audrel/ml/PredictionIo.h"

#include <algorithm>
#include <cstring>

namespace audrel::ml {

namespace {

// Tensors of higher rank are refused with badInput before any element is visited.
constexpr std::size_t maxRank = 8;

// Walks a tensor's elements, refusing ranks that no network uses.
template <typename Visit>
void forEachCheckedElement(const Tensor& tensor, Visit visit)
{
    if (tensor.shape().size() > maxRank)
        throw ModelError(ModelError::Kind::badInput,
                         "Tensor of rank " + std::to_string(tensor.shape().size()) + " is not supported");
    forEachElement(tensor, visit);
}

// The destination is packed in visiting order: packed counts elements 0, 1, 2 and so on, while
// offset is the element's strided position in the source.
template <typename Element>
void gather(const Tensor& source, Element* destination)
{
    const Element* base = source.data<Element>();
    forEachCheckedElement(source, [&](std::int64_t packed, std::int64_t offset) { destination[packed] = base[offset]; });
}

// The reverse of gather: packed source elements are written to their strided positions in the
// destination.
template <typename Element>
void scatter(const Element* source, const Tensor& destination)
{
    Element* base = destination.data<Element>();
    forEachCheckedElement(destination, [&](std::int64_t packed, std::int64_t offset) { base[offset] = source[packed]; });
}

} // namespace

std::string_view typeName(ElementType type)
{
    switch (type) {
    case ElementType::float32:
        return "float32";
    case ElementType::float16:
        return "float16";
    case ElementType::int32:
        return "int32";
    }
    return "an unknown type";
}

PredictionIo::PredictionIo(std::string_view network, const NamedTensors& inputs, const PredictionOptions& options,
    const std::vector<std::string>& outputNames)
    : network_(network)
    , inputs_(inputs)
    , options_(options)
{
    // Backings are checked at construction, so a misspelled output name fails before any
    // computation starts.
    for (const auto& [name, backing] : options.outputBackings) {
        if (std::find(outputNames.begin(), outputNames.end(), name) == outputNames.end())
            throw ModelError(ModelError::Kind::badInput, network_ + ": no output named \"" + name + "\" to write into");
    }
}

// The checks run in order: the tensor must hold data, then match the type, then match the shape
// exactly, and the message names the network, the role and the tensor.
void PredictionIo::check(const Tensor& tensor, std::string_view role, const std::string& name, ElementType type,
    const std::vector<std::int64_t>& shape) const
{
    const std::string what = network_ + ": " + std::string(role) + " \"" + name + "\"";
    if (!tensor.isValid())
        throw ModelError(ModelError::Kind::badInput, what + " holds no tensor");
    if (tensor.type() != type)
        throw ModelError(ModelError::Kind::badInput,
            what + " is " + std::string(typeName(tensor.type())) + ", expected " + std::string(typeName(type)));
    if (tensor.shape() != shape)
        throw ModelError(ModelError::Kind::badInput,
            what + " has shape " + tensor.shapeDescription() + ", expected " + describeShape(shape));
}

const Tensor& PredictionIo::input(const std::string& name, ElementType type, const std::vector<std::int64_t>& shape) const
{
    const auto found = inputs_.find(name);
    if (found == inputs_.end())
        throw ModelError(ModelError::Kind::badInput, network_ + ": missing input \"" + name + "\"");
    check(found->second, "input", name, type, shape);
    return found->second;
}

// Without a backing, a new tensor of the requested type and shape is made. With one, the backing
// must match exactly and is returned so the network writes into it.
Tensor PredictionIo::output(const std::string& name, ElementType type, const std::vector<std::int64_t>& shape) const
{
    const auto found = options_.outputBackings.find(name);
    if (found == options_.outputBackings.end())
        return Tensor::make(type, shape);
    check(found->second, "output backing", name, type, shape);
    return found->second;
}

// Contiguous tensors are copied in one block. Strided ones are gathered element by element through
// unsigned integers of the element's width, which copies the bits of any 4-byte type unchanged;
// every other size takes the 2-byte path.
void readElements(const Tensor& source, void* destination)
{
    const std::size_t size = elementSize(source.type());
    if (source.isContiguous()) {
        std::memcpy(destination, source.data(), static_cast<std::size_t>(source.count()) * size);
    } else if (size == 4) {
        gather(source, static_cast<std::uint32_t*>(destination));
    } else {
        gather(source, static_cast<std::uint16_t*>(destination));
    }
}

void writeElements(const void* source, const Tensor& destination)
{
    const std::size_t size = elementSize(destination.type());
    if (destination.isContiguous()) {
        // memmove still copies correctly when the source overlaps the destination's memory.
        std::memmove(destination.data(), source, static_cast<std::size_t>(destination.count()) * size);
    } else if (size == 4) {
        scatter(static_cast<const std::uint32_t*>(source), destination);
    } else {
        scatter(static_cast<const std::uint16_t*>(source), destination);
    }
}

} // namespace audrel::ml
