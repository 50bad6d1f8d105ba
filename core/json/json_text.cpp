#include "core/json/json_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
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

void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '/':
      out += "\\/";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      static constexpr char digits[] = "0123456789abcdef";
      const char code[] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 0x0F]};
      out.append(code, sizeof code);
    }
  }
}

}  // namespace

namespace {

// The first byte from `at` on that needs an escape, or `end`. Sixteen bytes
// at a time where the processor compares that many at once.
const char* nextEscaped(const char* at, const char* end) {
#if defined(__SSE2__)
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i slash = _mm_set1_epi8('/');
  for (; end - at >= 16; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, lastControl), lastControl);
    const __m128i marks =
        _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(block, quote)),
                     _mm_or_si128(_mm_cmpeq_epi8(block, backslash), _mm_cmpeq_epi8(block, slash)));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(marks));
    if (found != 0) return at + std::countr_zero(found);
  }
#endif
  for (; at != end; ++at) {
    if (kEscaped[static_cast<unsigned char>(*at)]) return at;
  }
  return end;
}

}  // namespace

void appendCompactJSONString(std::string& out, std::string_view validUTF8) {
  out += '"';
  const char* run = validUTF8.data();
  const char* const end = run + validUTF8.size();
  for (const char* at = nextEscaped(run, end); at != end; at = nextEscaped(run, end)) {
    out.append(run, static_cast<std::size_t>(at - run));
    appendEscaped(out, static_cast<unsigned char>(*at));
    run = at + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

void appendCompactJSONNumber(std::string& out, double value) {
  // Whole numbers below 10^15 the library writes as their digits and ".0";
  // anything else (fractions, large numbers, zero, what is not finite) it
  // writes itself.
  if (value != 0 && std::fabs(value) < 1e15 && std::trunc(value) == value) {
    char digits[24];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(value));
    out.append(digits, written.ptr);
    out += ".0";
    return;
  }
  out += writeCompactJSON(JSONValue(value));
}

}  // namespace pelorin
