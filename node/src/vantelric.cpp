// The addon of the npm package vantelric: the C interface libvantelric_c,
// built into it, for JavaScript. It reads texts, asks the C interface, and
// hands its answers over; index.js makes the package's calls of these:
//
//   idOf(text)             the id of the text's answer (0: not an address)
//   idsOf(joined, lengths, count, ids)
//                          the ids of `count` texts, joined into one string,
//                          into a Uint32Array, with one vantelric_lookup_many
//   answerOf(text, range)  the whole answer of a text, with its range when
//                          `range` is true
//
// A text reaches the C interface as its UTF-8 bytes, with its length, so a
// NUL, CR or LF inside it is part of it, and a lone surrogate is U+FFFD; the
// C interface alone decides what is an address. No more of a text than an
// address can take is ever converted. Nothing here keeps state between calls
// but a per-thread scratch buffer, so worker threads share nothing.
#include <arpa/inet.h>
#include <napi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantelric_c.h"

namespace {

constexpr std::size_t kLongest = VANTELRIC_LONGEST_ADDRESS_TEXT;

// Room for one text's UTF-8, as ReadText and Utf8Of write it: no more than
// kLongest + 4 bytes, and a terminating zero.
constexpr std::size_t kRoom = kLongest + 5;

// Writes the UTF-8 of the UTF-16 `units` to `out`, a lone surrogate as
// U+FFFD (as V8 writes a string's UTF-8), and returns its length; but stops
// once more than kLongest bytes are written, as the text is then no address
// whatever follows (so `out` needs kRoom bytes).
std::size_t Utf8Of(const char16_t* units, std::size_t count, char* out) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < count && length <= kLongest; ++i) {
    std::uint32_t code = units[i];
    if (code < 0x80) {
      out[length++] = static_cast<char>(code);
      continue;
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
      if (code <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00u);
      } else {
        code = 0xFFFD;
      }
    }
    if (code < 0x800) {
      out[length++] = static_cast<char>(0xC0 | code >> 6);
    } else if (code < 0x10000) {
      out[length++] = static_cast<char>(0xE0 | code >> 12);
      out[length++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    } else {
      out[length++] = static_cast<char>(0xF0 | code >> 18);
      out[length++] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out[length++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    }
    out[length++] = static_cast<char>(0x80 | (code & 0x3F));
  }
  return length;
}

// The length of the string `value` in UTF-16 units, read without reading
// the string; a TypeError when `value` is not a string.
std::size_t UnitCount(napi_env env, napi_value value) {
  std::size_t count = 0;
  if (napi_get_value_string_utf16(env, value, nullptr, 0, &count) != napi_ok) {
    throw Napi::TypeError::New(env, "expected a string");
  }
  return count;
}

// Copies the `count` UTF-16 units of the string `value` to `units`.
void CopyUnits(napi_env env, napi_value value, char16_t* units, std::size_t count) {
  std::size_t copied = 0;
  NAPI_THROW_IF_FAILED_VOID(env,
                            napi_get_value_string_utf16(env, value, units, count + 1, &copied));
}

// Reads the string `value` into `out` (kRoom bytes) as UTF-8 (V8 writes a
// lone surrogate as U+FFFD) and sets `length` to the bytes written: the
// whole text when its UTF-8 takes no more than kLongest bytes, else more
// than kLongest bytes of it (a character takes at most 4, so one is left out
// only when fewer than 4 of the kLongest + 4 are free). index.js hands over
// no string longer than kLongest UTF-16 units, which V8 would first make
// flat, a copy of the whole string. napi_string_expected when `value` is not
// a string.
napi_status ReadText(napi_env env, napi_value value, char* out, std::size_t& length) {
  return napi_get_value_string_utf8(env, value, out, kRoom, &length);
}

// What one batch call needs, kept by each thread from call to call: fresh
// memory for every call would cost more in page faults than the lookups.
struct Scratch {
  std::vector<char16_t> units;
  std::vector<char> texts;
  std::vector<const char*> pointers;
  std::vector<std::size_t> lengths;
  std::vector<vantelric_answer> answers;
};

thread_local Scratch scratch;

// Every single lookup calls this, so it is written straight to Node-API,
// without node-addon-api's wrapping of its arguments.
napi_value IdOf(napi_env env, napi_callback_info info) {
  std::size_t count = 1;
  napi_value text = nullptr;
  char bytes[kRoom];
  std::size_t length = 0;
  if (napi_get_cb_info(env, info, &count, &text, nullptr, nullptr) != napi_ok ||
      ReadText(env, text, bytes, length) != napi_ok) {
    napi_throw_type_error(env, nullptr, "expected a string");
    return nullptr;
  }
  vantelric_answer answer;
  vantelric_lookup(bytes, length, VANTELRIC_UTF8, &answer);
  napi_value id = nullptr;
  napi_create_uint32(env, answer.id, &id);
  return id;
}

// idsOf(joined, lengths, count, ids): the texts, one after the other in the
// string `joined`, text i being lengths[i] UTF-16 units long (index.js
// leaves out, as empty texts, those too long to be addresses).
Napi::Value IdsOf(const Napi::CallbackInfo& info) {
  const napi_env env = info.Env();
  const Napi::Uint32Array lengths = info[1].As<Napi::Uint32Array>();
  const std::size_t count = info[2].As<Napi::Number>().Uint32Value();
  Napi::Uint32Array ids = info[3].As<Napi::Uint32Array>();
  if (count > lengths.ElementLength() || count > ids.ElementLength()) {
    throw Napi::RangeError::New(env, "idsOf: more texts than lengths or ids");
  }
  Scratch& s = scratch;
  const std::size_t total = UnitCount(env, info[0]);
  // Room for the UTF-8 of the whole string (a UTF-16 unit takes at most 3
  // bytes), and for each text's UTF-8 as Utf8Of writes it.
  s.texts.resize(std::max(3 * total + 1, count * kRoom));
  s.pointers.resize(count);
  s.lengths.resize(count);
  s.answers.resize(count);
  // The string's UTF-8, whole. When it is as long as the string (the texts
  // are ASCII, as addresses are), text i lies in it where it lies in the
  // string. Otherwise each text is converted on its own, from the string's
  // UTF-16, so that no character joins two texts.
  std::size_t bytes = 0;
  NAPI_THROW_IF_FAILED(
      env, napi_get_value_string_utf8(env, info[0], s.texts.data(), s.texts.size(), &bytes),
      Napi::Value());
  const bool ascii = bytes == total;
  if (!ascii) {
    s.units.resize(total + 1);
    CopyUnits(env, info[0], s.units.data(), total);
  }
  std::size_t at = 0;
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t units = lengths[i];
    if (units > kLongest || units > total - at) {
      throw Napi::RangeError::New(env, "idsOf: the lengths do not fit the texts");
    }
    if (ascii) {
      s.pointers[i] = s.texts.data() + at;
      s.lengths[i] = units;
    } else {
      s.pointers[i] = s.texts.data() + used;
      s.lengths[i] = Utf8Of(s.units.data() + at, units, s.texts.data() + used);
      used += s.lengths[i];
    }
    at += units;
  }
  vantelric_lookup_many(s.pointers.data(), s.lengths.data(), count, VANTELRIC_UTF8,
                        s.answers.data());
  for (std::size_t i = 0; i < count; ++i) ids[i] = s.answers[i].id;
  return info.Env().Undefined();
}

// An address of a range, as text: a dotted quad, or IPv6 as inet_ntop
// writes it (RFC 5952).
Napi::Value AddressText(napi_env env, int version, const unsigned char* bytes) {
  char text[INET6_ADDRSTRLEN];
  inet_ntop(version == 4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
  return Napi::String::New(env, text);
}

// The conversion of a vantelric_answer: every field of it, by name. A new
// field of the C interface's answer is one line here.
Napi::Object AnswerObject(napi_env env, const vantelric_answer& answer) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("id", Napi::Number::New(env, answer.id));
  object.Set("region", Napi::String::New(env, answer.region));
  object.Set("city", Napi::String::New(env, answer.city));
  object.Set("carrier", Napi::String::New(env, answer.carrier));
  object.Set("regionResult", Napi::Number::New(env, answer.region_result));
  object.Set("cityResult", Napi::Number::New(env, answer.city_result));
  object.Set("carrierResult", Napi::Number::New(env, answer.carrier_result));
  object.Set("rangeVersion", Napi::Number::New(env, answer.range_version));
  const bool ranged = answer.range_version == 4 || answer.range_version == 6;
  const Napi::Value none = Napi::Env(env).Null();
  object.Set("first", ranged ? AddressText(env, answer.range_version, answer.first) : none);
  object.Set("last", ranged ? AddressText(env, answer.range_version, answer.last) : none);
  return object;
}

Napi::Value AnswerOf(const Napi::CallbackInfo& info) {
  const napi_env env = info.Env();
  char text[kRoom];
  std::size_t length = 0;
  if (ReadText(env, info[0], text, length) != napi_ok) {
    throw Napi::TypeError::New(env, "expected a string");
  }
  const int encoding = VANTELRIC_UTF8 | (info[1].ToBoolean() ? VANTELRIC_RANGE : 0);
  vantelric_answer answer;
  vantelric_lookup(text, length, encoding, &answer);
  return AnswerObject(env, answer);
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  napi_value id_of = nullptr;
  NAPI_THROW_IF_FAILED(
      env, napi_create_function(env, "idOf", NAPI_AUTO_LENGTH, IdOf, nullptr, &id_of), exports);
  exports.Set("idOf", id_of);
  exports.Set("idsOf", Napi::Function::New(env, IdsOf, "idsOf"));
  exports.Set("answerOf", Napi::Function::New(env, AnswerOf, "answerOf"));
  exports.Set("longestText", Napi::Number::New(env, static_cast<double>(kLongest)));
  return exports;
}

}  // namespace

NODE_API_MODULE(vantelric, Init)
