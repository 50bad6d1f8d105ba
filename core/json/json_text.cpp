#include "core/json/json_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelorin {

namespace {

// What the containers of a document allocate, by glibc's chunk sizes: an
// array's vector and an object's map, a member's map node (with its key and
// value), a string value, and an array element (counted three times: while
// a vector grows, its old and its new, doubled storage are both held).
constexpr std::size_t kArrayBytes = 32;
constexpr std::size_t kObjectBytes = 64;
constexpr std::size_t kMemberBytes = 96;
constexpr std::size_t kStringBytes = 48;
constexpr std::size_t kElementBytes = 48;

// The characters of a string that do not fit inside the string itself.
constexpr std::size_t heapBytes(std::size_t length) {
  return length > 15 ? (length + 9 + 15) / 16 * 16 : 0;
}

// Builds the document from the parser's events as the library's own parser
// does, keeping an estimate of the memory it takes; stops the parse as soon
// as the estimate passes the budget.
class BoundedDocumentBuilder {
 public:
  using number_integer_t = JSONValue::number_integer_t;
  using number_unsigned_t = JSONValue::number_unsigned_t;
  using number_float_t = JSONValue::number_float_t;
  using string_t = JSONValue::string_t;
  using binary_t = JSONValue::binary_t;

  explicit BoundedDocumentBuilder(std::size_t budget) : budget_(budget) {}

  bool null() { return place(nullptr) != nullptr; }
  bool boolean(bool value) { return place(value) != nullptr; }
  bool number_integer(number_integer_t value) { return place(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return place(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return place(value) != nullptr; }
  bool string(string_t& value) {
    return charge(kStringBytes + heapBytes(value.size())) && place(std::move(value)) != nullptr;
  }
  bool binary(binary_t&) { return false; }  // JSON text has none

  bool start_object(std::size_t) { return open(JSONValue::value_t::object, kObjectBytes); }
  bool start_array(std::size_t) { return open(JSONValue::value_t::array, kArrayBytes); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (!charge(kMemberBytes + heapBytes(name.size()))) return false;
    // A repeated key keeps its last value, as with the library's parser.
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const JSONValue::exception& error) {
    failure_ = error.what();
    return false;
  }

  const std::string& failure() const { return failure_; }
  JSONValue take() { return std::move(root_); }

 private:
  bool charge(std::size_t bytes) {
    cost_ += bytes;
    if (cost_ <= budget_) return true;
    failure_ = "the document would take more than " + std::to_string(budget_) + " bytes";
    return false;
  }

  // Puts a value where the parse stands; none when over the budget.
  template <typename Value>
  JSONValue* place(Value&& value) {
    if (open_.empty()) {
      root_ = JSONValue(std::forward<Value>(value));
      return &root_;
    }
    JSONValue& container = *open_.back();
    if (container.is_array()) {
      if (!charge(kElementBytes)) return nullptr;
      container.push_back(JSONValue(std::forward<Value>(value)));
      return &container.back();
    }
    *member_ = JSONValue(std::forward<Value>(value));
    return member_;
  }

  bool open(JSONValue::value_t type, std::size_t bytes) {
    if (!charge(bytes)) return false;
    JSONValue* container = place(type);
    if (container == nullptr) return false;
    open_.push_back(container);
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  const std::size_t budget_;
  std::size_t cost_ = 0;
  JSONValue root_;
  std::vector<JSONValue*> open_;  // the arrays and objects being filled, innermost last
  JSONValue* member_ = nullptr;   // the value of the object member whose key came last
  std::string failure_;
};

}  // namespace

JSONValue parseJSON(std::string_view text) {
  try {
    return JSONValue::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                            /*ignore_comments=*/false);
  } catch (const JSONValue::exception& error) {
    // Syntax errors, and numbers beyond a double (the library's out_of_range).
    throw JSONSyntaxError(error.what());
  }
}

JSONValue parseJSON(std::string_view text, const JSONLimits& limits) {
  if (!jsonNestingWithin(text, limits.maxNesting)) {
    throw JSONSyntaxError("arrays and objects nest deeper than " +
                          std::to_string(limits.maxNesting));
  }
  const std::size_t budget = limits.maxBytesPerTextByte * text.size() + limits.allowanceBytes;
  BoundedDocumentBuilder builder(budget);
  if (!JSONValue::sax_parse(text.begin(), text.end(), &builder, JSONValue::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false)) {
    throw JSONSyntaxError(builder.failure());
  }
  return builder.take();
}

bool jsonNestingWithin(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::string writePrettyJSON(const JSONValue& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, JSONValue::error_handler_t::replace);
}

std::string writeCompactJSON(const JSONValue& value) {
  std::string plain =
      value.dump(-1, ' ', /*ensure_ascii=*/false, JSONValue::error_handler_t::replace);
  // Outside strings JSON has no "/", so every one of them is inside a string.
  std::string result;
  result.reserve(plain.size() + plain.size() / 16);
  for (char c : plain) {
    if (c == '/') result += '\\';
    result += c;
  }
  return result;
}

namespace {

// The bytes a JSON string cannot hold as they are: control characters, the
// quote and the backslash, and "/", which the compact text escapes too.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = table['/'] = true;
  return table;
}();

// The longest escape: "\u" and four hex digits.
constexpr std::size_t kLongestEscape = 6;

// Writes the escape of a byte that needs one at `out`; gives its length.
std::size_t writeEscaped(char* out, unsigned char c) {
  out[0] = '\\';
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out[1] = static_cast<char>(c);
      return 2;
    case '\b':
      out[1] = 'b';
      return 2;
    case '\t':
      out[1] = 't';
      return 2;
    case '\n':
      out[1] = 'n';
      return 2;
    case '\f':
      out[1] = 'f';
      return 2;
    case '\r':
      out[1] = 'r';
      return 2;
    default: {
      static constexpr char digits[] = "0123456789abcdef";
      const char code[] = {'u', '0', '0', digits[c >> 4], digits[c & 0x0F]};
      std::memcpy(out + 1, code, sizeof code);
      return kLongestEscape;
    }
  }
}

#if defined(__SSE2__)
// One bit for each of the sixteen bytes at `at` that needs an escape.
unsigned escapeMarks(const char* at) {
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, lastControl), lastControl);
  const __m128i marks =
      _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(block, _mm_set1_epi8('"'))),
                   _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\')),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8('/'))));
  return static_cast<unsigned>(_mm_movemask_epi8(marks));
}
#endif

// The first byte from `at` on that needs an escape, or `end`; `begin` is
// the start of the text, `at` lies between. Sixteen bytes at a time where
// the processor compares that many at once.
const char* nextEscaped(const char* begin, const char* at, const char* end) {
#if defined(__SSE2__)
  for (; end - at >= 16; at += 16) {
    const unsigned found = escapeMarks(at);
    if (found != 0) return at + std::countr_zero(found);
  }
  // Fewer than sixteen left of a text at least sixteen long: the sixteen
  // bytes that end the text are looked at once more, and the marks of those
  // before `at` (checked already) shifted out, instead of a byte at a time.
  if (at != end && end - begin >= 16) {
    const auto checked = static_cast<unsigned>(16 - (end - at));
    const unsigned found = escapeMarks(end - 16) >> checked;
    return found != 0 ? at + std::countr_zero(found) : end;
  }
#else
  (void)begin;
#endif
  for (; at != end; ++at) {
    if (kEscaped[static_cast<unsigned char>(*at)]) return at;
  }
  return end;
}

// Whole numbers below 10^15 the library writes as their digits and ".0";
// anything else (fractions, large numbers, zero, what is not finite) it
// writes itself.
bool isShortWholeNumber(double value) {
  // Within that range the integer conversion is exact for whole numbers
  // and cuts the fraction off any other (std::trunc can be a library call).
  return value != 0 && std::fabs(value) < 1e15 &&
         static_cast<double>(static_cast<std::int64_t>(value)) == value;
}

}  // namespace

CompactJSONWriter::CompactJSONWriter(std::size_t expectedBytes, std::string start)
    : text_(std::move(start)) {
  const std::size_t written = text_.size();
  text_.resize(written + expectedBytes);
  at_ = text_.data() + written;
  end_ = text_.data() + text_.size();
}

void CompactJSONWriter::grow(std::size_t bytes) {
  const auto written = static_cast<std::size_t>(at_ - text_.data());
  text_.resize(std::max(written + bytes, text_.size() + text_.size() / 2 + 64));
  at_ = text_.data() + written;
  end_ = text_.data() + text_.size();
}

std::string CompactJSONWriter::take() {
  text_.resize(static_cast<std::size_t>(at_ - text_.data()));
  std::string text = std::move(text_);
  text_.clear();
  at_ = end_ = text_.data();
  return text;
}

void CompactJSONWriter::string(std::string_view validUTF8) {
  raw('"');
  const char* const begin = validUTF8.data();
  const char* const end = begin + validUTF8.size();
  for (const char* run = begin;;) {
    const char* const escaped = nextEscaped(begin, run, end);
    const auto length = static_cast<std::size_t>(escaped - run);
    // The run, then the escape after it or the closing quote.
    char* out = room(length + kLongestEscape);
    if (length != 0) std::memcpy(out, run, length);
    out += length;
    if (escaped == end) {
      *out = '"';
      at_ = out + 1;
      return;
    }
    at_ = out + writeEscaped(out, static_cast<unsigned char>(*escaped));
    run = escaped + 1;
  }
}

void CompactJSONWriter::number(double value) {
  if (!isShortWholeNumber(value)) {
    raw(writeCompactJSON(JSONValue(value)));
    return;
  }
  constexpr std::size_t kDigits = 16;  // a sign and fifteen digits at most
  char* out = room(kDigits + 2);
  const auto whole = static_cast<std::int64_t>(value);
  if (whole >= 100 && whole / 100 == lastHundreds_) {
    // In the same hundred as the last number: its digits with the last two
    // put in, instead of converting every digit again.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    std::memcpy(out, lastDigits_.data(), lastLength_);
    std::memcpy(out + lastLength_ - 2, kPairs + 2 * (whole % 100), 2);
    out += lastLength_;
  } else {
    const char* const digits = out;
    out = std::to_chars(out, out + kDigits, whole).ptr;
    if (whole >= 100) {
      lastHundreds_ = whole / 100;
      lastLength_ = static_cast<std::size_t>(out - digits);
      std::memcpy(lastDigits_.data(), digits, lastLength_);
    }
  }
  std::memcpy(out, ".0", 2);
  at_ = out + 2;
}

void appendCompactJSONString(std::string& out, std::string_view validUTF8) {
  CompactJSONWriter writer(validUTF8.size() + 2, std::move(out));
  writer.string(validUTF8);
  out = writer.take();
}

void appendCompactJSONNumber(std::string& out, double value) {
  CompactJSONWriter writer(24, std::move(out));
  writer.number(value);
  out = writer.take();
}

}  // namespace pelorin
