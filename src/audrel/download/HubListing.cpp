/*
 * Turns a hub folder listing response into entries the downloader can use. rejectHtmlBody screens
 * the raw body for an HTML page. parseListingBody feeds the body through nlohmann's SAX parser
 * into ListingReader, which builds one ListedEntry per top-level object and yields them only when
 * the document was an array of objects. addListedSize sums listed sizes without overflowing.
 * containedRelativePath turns a listed path into a relative path, or refuses it. ListingReader
 * keeps its state (depth, last key, lfs flag, entry being built) across the parser's event
 * callbacks, which arrive in document order.
 */
#include "audrel/download/HubListing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "audrel/download/HubText.h"
#include "audrel/download/HuggingFaceDownloadError.h"

namespace audrel::detail {

namespace {

// Walks the text one sequence at a time; an empty text is valid.
bool isValidUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceLength(text, at);
        // A zero length would never advance `at`, so the walk ends here.
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

bool isWhiteSpaceOrLineBreak(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The first `count` characters (code points) of valid UTF-8 text.
std::string_view prefixCharacters(std::string_view text, std::size_t count)
{
    // Each step skips one whole sequence, e.g. "aéb" with count 2 stops after the two bytes of
    // "é", giving "aé".
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken)
        at += utf8SequenceLength(text, at);
    return text.substr(0, at);
}

bool isHexadecimal(std::string_view text)
{
    // The cast to unsigned char keeps bytes above 0x7F from reaching isxdigit as negative values.
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Reads a listing as a stream of JSON events, keeping only the entries: a body of millions of
// small objects costs their count, never a document tree.
class ListingReader {
public:
    using json = nlohmann::json;

    explicit ListingReader(std::size_t maximumObjects) : maximumObjects_(maximumObjects) {}

    // Any shape violation seen during the parse turns into invalidResponse here. The entries are
    // moved out, so this is meant to be called once.
    std::vector<ListedEntry> finish()
    {
        if (!wellFormed_)
            throw HuggingFaceDownloadError::invalidResponse();
        return std::move(entries_);
    }

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(json::number_integer_t value) { return size(value); }
    bool number_unsigned(json::number_unsigned_t value)
    {
        // Clamping keeps the cast from wrapping, e.g. 2^64-1 becomes INT64_MAX instead of -1.
        return size(static_cast<std::int64_t>(std::min<json::number_unsigned_t>(value, INT64_MAX)));
    }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
    bool binary(json::binary_t&) { return scalar(); }
    bool string(json::string_t& value)
    {
        // Only a string "path" directly inside an element marks the entry as worth keeping.
        if (depth_ == entryDepth && key_ == "path") {
            entry_.path = std::move(value);
            hasPath_ = true;
            return true;
        }
        if (depth_ == entryDepth && key_ == "type") {
            entry_.type = std::move(value);
            return true;
        }
        // The oid counts only one level deeper, inside the "lfs" object, and only as exactly 64
        // hex digits. It is lower-cased so later hash comparisons need not fold case.
        if (depth_ == entryDepth + 1 && inLfs_ && key_ == "oid" && value.size() == 64 && isHexadecimal(value)) {
            std::transform(value.begin(), value.end(), value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            entry_.sha256 = std::move(value);
            return true;
        }
        return scalar();
    }

    bool start_object(std::size_t)
    {
        // A top-level object is not the expected array of entries.
        if (depth_ == 0) {
            wellFormed_ = false;
        } else if (depth_ == 1 && wellFormed_) {
            // Only element objects count toward the limit. With a limit of 2, the third element
            // throws as soon as it opens, before its contents are read.
            if (++objects_ > maximumObjects_)
                throw HuggingFaceDownloadError::invalidResponse();
            entry_ = ListedEntry{};
            hasPath_ = false;
        } else if (depth_ == entryDepth) {
            clearValueOfKey();
            // A nested object under any other key clears the flag, so only the "lfs" object's keys
            // are read as lfs fields.
            inLfs_ = key_ == "lfs";
        }
        ++depth_;
        return true;
    }
    bool key(json::string_t& value)
    {
        // Only the keys of an entry and of its "lfs" object matter.
        if (depth_ == entryDepth || (depth_ == entryDepth + 1 && inLfs_))
            key_ = std::move(value);
        return true;
    }
    bool end_object()
    {
        // Decrementing first makes depth_ name the level the closed object lived in: 1 means an
        // element just ended.
        --depth_;
        // An element with no string "path" is dropped.
        if (depth_ == 1 && wellFormed_ && hasPath_)
            entries_.push_back(std::move(entry_));
        if (depth_ == entryDepth)
            inLfs_ = false;
        return true;
    }
    bool start_array(std::size_t)
    {
        // A top-level array at depth 0 is the expected shape and is not checked here.
        if (depth_ == 1)
            wellFormed_ = false; // an element that is not an object
        else if (depth_ == entryDepth)
            clearValueOfKey();
        ++depth_;
        return true;
    }
    bool end_array()
    {
        --depth_;
        return true;
    }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        // Throwing means sax_parse never returns false; the parser's own exception reaches the
        // caller.
        throw error;
    }

private:
    // Depth counts open containers: 1 inside the top array, 2 inside an entry, 3 inside its "lfs"
    // object. The lfs object's own "size" therefore never reaches entry_.size.
    static constexpr int entryDepth = 2;

    // A value of the wrong type for a known key wipes the earlier value, e.g.
    // {"path":"a","path":5} leaves the entry with no path.
    bool scalar()
    {
        if (depth_ <= 1)
            wellFormed_ = false; // a scalar document, or a scalar element
        else if (depth_ == entryDepth)
            clearValueOfKey();
        return true;
    }
    bool size(std::int64_t value)
    {
        if (depth_ == entryDepth && key_ == "size") {
            entry_.size = value;
            return true;
        }
        return scalar();
    }
    // A later value of the same key replaces the earlier one, as in a parsed object.
    void clearValueOfKey()
    {
        if (key_ == "path")
            hasPath_ = false;
        else if (key_ == "type")
            entry_.type.clear();
        else if (key_ == "size")
            entry_.size = -1;
        else if (key_ == "lfs")
            entry_.sha256.clear();
    }

    std::size_t maximumObjects_;
    // Number of element objects started so far, checked against maximumObjects_.
    std::size_t objects_ = 0;
    int depth_ = 0;
    // Once cleared, never set back; finish() reports it.
    bool wellFormed_ = true;
    bool hasPath_ = false;
    bool inLfs_ = false;
    // The last key seen at entry or lfs level; keys deeper down leave it alone.
    std::string key_;
    ListedEntry entry_;
    std::vector<ListedEntry> entries_;
};

} // namespace

void rejectHtmlBody(std::string_view body, const std::string& path)
{
    // A body that is not valid UTF-8 is left for the JSON parser to reject.
    if (!isValidUtf8(body))
        return;
    const auto first = std::find_if_not(body.begin(), body.end(), isWhiteSpaceOrLineBreak);
    const auto last = std::find_if_not(body.rbegin(), body.rend(), isWhiteSpaceOrLineBreak).base();
    // An all-whitespace body leaves first past last, so the view is empty and nothing is thrown.
    const std::string_view trimmed = first < last ? std::string_view(&*first, static_cast<std::size_t>(last - first))
                                                  : std::string_view();
    std::string lowered(trimmed);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A leading '<' or a case-insensitive doctype anywhere marks HTML. The snippet is at most 100
    // code points, which is well defined because the body was checked as UTF-8.
    if (trimmed.starts_with('<') || lowered.find("<!doctype html") != std::string::npos)
        throw HuggingFaceDownloadError::htmlErrorResponse(path, std::string(prefixCharacters(trimmed, 100)));
}

std::vector<ListedEntry> parseListingBody(std::string_view body, std::size_t maximumObjects)
{
    ListingReader reader(maximumObjects);
    // The parser either calls the reader's parse_error, which throws, or ends with the reader
    // holding the entries.
    nlohmann::json::sax_parse(body, &reader);
    return reader.finish();
}

std::int64_t addListedSize(std::int64_t total, std::int64_t size)
{
    std::int64_t sum = 0;
    // A negative size adds nothing. With total INT64_MAX - 1 and size 5 the builtin reports
    // overflow, so the sum stops at INT64_MAX.
    if (__builtin_add_overflow(total, std::max<std::int64_t>(size, 0), &sum))
        return INT64_MAX;
    return sum;
}

std::optional<std::filesystem::path> containedRelativePath(std::string_view listedPath)
{
    if (listedPath.empty() || listedPath.front() == '/' || listedPath.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::filesystem::path relative;
    std::size_t start = 0;
    // Using `<=` lets a trailing '/' yield a final empty component, so "a/" is refused like
    // "a//b". For "a/b.txt" the components are "a", then "b.txt", and start becomes 8, past the
    // size 7.
    while (start <= listedPath.size()) {
        const std::size_t end = std::min(listedPath.find('/', start), listedPath.size());
        const std::string_view component = listedPath.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        relative /= std::string(component);
        start = end + 1;
    }
    return relative;
}

} // namespace audrel::detail
