#include "store/field.h"

#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace relrule {
namespace {

// Codes longer than one byte, by id - 257. A deque keeps references stable.
// Rules evaluated side by side may meet a new code at once: the lock guards
// the registry, which one-byte codes never touch.
struct LongCodes {
  std::mutex mutex;
  std::deque<std::string> texts;
  std::unordered_map<std::string, std::uint16_t> ids;
};

LongCodes& longCodes() {
  static LongCodes codes;
  return codes;
}

const std::string& singleCharText(std::uint32_t id) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t(257);
    for (unsigned c = 0; c < 256; ++c) t[c + 1] = std::string(1, static_cast<char>(c));
    return t;
  }();
  return texts[id];
}

}  // namespace

TypeCode::TypeCode(std::string_view text) : id_(0) {
  if (text.size() == 1) {
    id_ = static_cast<std::uint16_t>(static_cast<unsigned char>(text[0]) + 1u);
  } else if (!text.empty()) {
    LongCodes& codes = longCodes();
    const std::lock_guard<std::mutex> lock(codes.mutex);
    if (codes.texts.size() + 257 > UINT16_MAX && !codes.ids.count(std::string(text)))
      throw std::length_error("too many distinct type codes");
    auto [it, added] = codes.ids.try_emplace(std::string(text),
                                             static_cast<std::uint16_t>(codes.texts.size() + 257));
    if (added) codes.texts.emplace_back(text);
    id_ = it->second;
  }
}

const std::string& TypeCode::text() const {
  if (id_ <= 256) return singleCharText(id_);  // id 0 is the empty code
  LongCodes& codes = longCodes();
  const std::lock_guard<std::mutex> lock(codes.mutex);
  return codes.texts[id_ - 257];
}

void Field::assignLong(std::string_view value) {
  if (value.size() > UINT32_MAX) throw std::length_error("a value of 4 GiB or more");
  char* p = new char[value.size()];
  std::memcpy(p, value.data(), value.size());
  const auto n = static_cast<std::uint32_t>(value.size());
  std::memcpy(data_, &p, sizeof p);
  std::memcpy(data_ + sizeof p, &n, sizeof n);
  size_ = kLong;
}

const Field& missingCell() {
  static const Field empty(kUnquoted, std::string());
  return empty;
}

}  // namespace relrule
