/*
 * Evaluates the short expressions typed into the debugger, such as breakpoint conditions.
 * eval_condition finds the first comparison operator outside double quotes, splits the text there
 * and hands each side to eval_operand, which resolves quoted strings, named variables, indexed
 * variables and string registers read through the DebugTarget, and integer literals. Integers
 * compare with all six operators, strings only with == and !=, and the result is 1 or 0; failures
 * come back as error texts. The whitespace helpers decode UTF-8 so Unicode spaces are trimmed as
 * well.
 */
#include "core/debugger/debug_expr.h"

#include <climits>

#include "core/encoding.h"

namespace tessel3 {

namespace {

// Decodes one UTF-8 sequence at the start (lenient: a bad lead byte counts
// as one byte). Returns (code point, length).
std::pair<uint32_t, size_t> decode_one(std::string_view t) {
  const auto b0 = uint8_t(t[0]);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte sets the length: 0xC0-0xDF gives 2, 0xE0-0xEF gives 3, 0xF0 and above gives 4; a
  // stray continuation byte (0x80-0xBF) or a sequence cut off by the end of the text yields U+FFFD
  // over one byte.
  size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (n == 1 || n > t.size()) return {0xFFFD, 1};
  uint32_t cp = b0 & (0xFF >> (n + 1));
  for (size_t i = 1; i < n; ++i) {
    const auto b = uint8_t(t[i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, n};
}

bool is_space_cp(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Hexadecimal digits only, at most 32 bits.
std::optional<uint32_t> parse_hex_digits(std::string_view d) {
  if (d.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : d) {
    if (!is_hex(c)) return std::nullopt;
    v = v * 16 + uint64_t(hex_value(c));
    // Checked after each digit, so nine or more significant digits such as "100000000" fail.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return uint32_t(v);
}

bool starts_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

std::string register_text(DebugTarget& target, size_t index) {
  return decode_to_utf8(TextEncoding(target.text_encoding()), target.get_string(index));
}

}  // namespace

size_t space_length_at(std::string_view text) {
  if (text.empty()) return 0;
  auto [cp, n] = decode_one(text);
  return is_space_cp(cp) ? n : 0;
}

std::string_view trim_space_start(std::string_view text) {
  while (size_t n = space_length_at(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_space(std::string_view text) {
  text = trim_space_start(text);
  // Walk forward remembering where the last non-space character ended.
  size_t end = 0;
  size_t i = 0;
  while (i < text.size()) {
    auto [cp, n] = decode_one(text.substr(i));
    i += n;
    if (!is_space_cp(cp)) end = i;
  }
  return text.substr(0, end);
}

bool debug_value_truth(const DebugValue& v) {
  if (const int32_t* i = std::get_if<int32_t>(&v)) return *i != 0;
  return !std::get<std::string>(v).empty();
}

std::optional<int32_t> parse_integer_literal(std::string_view text) {
  text = trim_space(text);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::string_view t = text;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    std::string_view d = t.substr(2);
    // "0x+1f": one plus directly after the prefix, only without a sign before.
    if (text[0] != '+' && text[0] != '-' && !d.empty() && d[0] == '+') d.remove_prefix(1);
    auto v = parse_hex_digits(d);
    if (!v) return std::nullopt;
    // Without a sign the 32 bits are converted modulo 2^32, so "0xFFFFFFFF" yields -1; with a
    // minus, magnitudes up to 0x80000000 are accepted, so "-0x80000000" yields INT32_MIN.
    if (!negative) return int32_t(*v);
    if (*v > 0x80000000u) return std::nullopt;
    return int32_t(-int64_t(*v));
  }
  if (t.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // The bound INT32_MAX + 1 lets "-2147483648" through; the positive 2147483648 is then rejected
    // by the range check below.
    if (v > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return int32_t(v);
}

std::optional<int64_t> match_indexed_name(std::string_view text, std::string_view name) {
  if (text.size() < name.size() + 2) return std::nullopt;
  // The name is matched without regard to ASCII case and must be followed directly by '[': "VAR[
  // 0x10 ]" with name "var" yields 16, since the index text is trimmed by parse_integer_literal.
  if (!starts_nocase(text, name) || text[name.size()] != '[' || text.back() != ']') return std::nullopt;
  auto v = parse_integer_literal(text.substr(name.size() + 1, text.size() - name.size() - 2));
  if (!v || *v < 0) return std::nullopt;
  return *v;
}

std::expected<DebugValue, std::string> eval_operand(const DebugState& state, DebugTarget& target,
                                                    std::string_view text) {
  const std::string whole(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return DebugValue(std::string(text.substr(1, text.size() - 2)));
  if (!text.empty()) {
    // Named variables are compared exactly, with case; a name whose index is at or past
    // kDebugVariableLimit falls through to the forms below.
    for (size_t i = 0; i < state.variable_names.size(); ++i) {
      if (state.variable_names[i] != text) continue;
      if (i < kDebugVariableLimit) return DebugValue(int32_t(target.get_var(i)));
      break;
    }
  }
  if (auto n = match_indexed_name(text, "tvar")) {
    // tvar indexes from 0 while string, str and the bare [n] form index from 1, so tvar[0], str[1]
    // and [1] all read register 0.
    if (*n < 10) return DebugValue(register_text(target, size_t(*n)));
    return std::unexpected("String index out of range: " + whole);
  }
  for (std::string_view name : {"string", "str"}) {
    if (auto n = match_indexed_name(text, name)) {
      if (*n >= 1 && *n <= 10) return DebugValue(register_text(target, size_t(*n - 1)));
      return std::unexpected("String index out of range: " + whole);
    }
  }
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    auto n = parse_integer_literal(trim_space(text.substr(1, text.size() - 2)));
    if (n && *n >= 0) {
      if (*n >= 1 && *n <= 10) return DebugValue(register_text(target, size_t(*n - 1)));
      return std::unexpected("String index out of range: " + whole);
    }
  }
  if (auto n = match_indexed_name(text, "var")) {
    if (*n < int64_t(kDebugVariableLimit)) return DebugValue(int32_t(target.get_var(size_t(*n))));
    return std::unexpected("Variable index out of range: " + whole);
  }
  // Literals come last, so a variable named like a number, such as "12", is read as the variable.
  if (auto v = parse_integer_literal(text)) return DebugValue(*v);
  return std::unexpected("Invalid expression: " + whole);
}

std::expected<DebugValue, std::string> eval_condition(const DebugState& state, DebugTarget& target,
                                                      std::string_view input) {
  const std::string_view text = trim_space(input);
  if (text.empty()) return std::unexpected(std::string("Empty expression"));
  bool in_quotes = false;
  size_t op_pos = std::string_view::npos;
  size_t op_len = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Steps over a whole UTF-8 sequence at once; none of its bytes can be a quote or an operator.
    if (uint8_t(c) >= 0x80) {
      i += decode_one(text.substr(i)).second;
      continue;
    }
    if (c == '"') {
      in_quotes = !in_quotes;
      ++i;
      continue;
    }
    if (!in_quotes) {
      if (i + 1 < text.size()) {
        const std::string_view two = text.substr(i, 2);
        // Two-character operators are tried before one-character ones at the same position, so
        // "a<=b" splits at "<=", not at "<"; a lone '=' or '!' is not an operator.
        if (two == "==" || two == "!=" || two == "<=" || two == ">=") {
          op_pos = i;
          op_len = 2;
          // The scan stops at the first operator, so in "1 < 2 < 3" the right operand "2 < 3"
          // fails as an invalid expression.
          break;
        }
      }
      if (c == '<' || c == '>') {
        op_pos = i;
        op_len = 1;
        break;
      }
    }
    ++i;
  }
  if (op_pos == std::string_view::npos) return eval_operand(state, target, text);
  const std::string op(text.substr(op_pos, op_len));
  const std::string_view left = trim_space(text.substr(0, op_pos));
  const std::string_view right = trim_space(text.substr(op_pos + op_len));
  if (left.empty() || right.empty()) return std::unexpected("Invalid expression: " + std::string(text));
  auto a = eval_operand(state, target, left);
  // The first failing operand's error is returned, and the right side is then not evaluated.
  if (!a) return a;
  auto b = eval_operand(state, target, right);
  if (!b) return b;
  const int32_t* ia = std::get_if<int32_t>(&*a);
  const int32_t* ib = std::get_if<int32_t>(&*b);
  if (ia && ib) {
    bool r = false;
    if (op == "==") r = *ia == *ib;
    else if (op == "!=") r = *ia != *ib;
    else if (op == "<=") r = *ia <= *ib;
    else if (op == ">=") r = *ia >= *ib;
    else if (op == "<") r = *ia < *ib;
    else r = *ia > *ib;
    return DebugValue(int32_t(r ? 1 : 0));
  }
  if (!ia && !ib) {
    const auto& sa = std::get<std::string>(*a);
    const auto& sb = std::get<std::string>(*b);
    if (op == "==") return DebugValue(int32_t(sa == sb ? 1 : 0));
    if (op == "!=") return DebugValue(int32_t(sa != sb ? 1 : 0));
    // Ordering comparisons between strings are refused; mixing a string with an integer is a type
    // mismatch.
    return std::unexpected("Unsupported string comparison: " + op);
  }
  return std::unexpected(std::string("Type mismatch in comparison"));
}

}  // namespace tessel3
