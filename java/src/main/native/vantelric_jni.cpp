// The JNI glue of the Java package vantelric: the native methods of
// vantelric.Vantelric, over the C interface (include/vantelric_c.h), which is
// linked into this library, so that the jar that carries it needs no
// installed libvantelric_c. JNI_OnLoad registers the methods; nothing else
// is exported.
//
// Texts come as the UTF-8 bytes that vantelric.Vantelric made of them (its
// `encode`; a short ASCII text packed into two longs), at most
// VANTELRIC_LONGEST_ADDRESS_TEXT + 1 of each: a longer text is not an
// address, whatever the rest holds. The C interface decides
// what is an address; this file only carries texts in and answers out.
//
// Built without exceptions and linked with the C library and libgcc alone,
// as the C interface is: nothing here needs the C++ runtime.
#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "vantelric_c.h"

namespace {

constexpr jint kReadLimit = VANTELRIC_LONGEST_ADDRESS_TEXT + 1;

// Texts answered with one call of vantelric_lookup_many; vantelric.Vantelric
// hands over no more at once (its CHUNK).
constexpr jint kChunk = 128;

// The Java side, found when the library is loaded.
jclass location_class = nullptr;
jmethodID location_init = nullptr;

// A Java string of a name of an answer (UTF-8, zero-terminated, shorter
// than VANTELRIC_ANSWER_SIZE_MAX), decoded here rather than by
// NewStringUTF, which reads modified UTF-8.
jstring NewName(JNIEnv* env, const char* name) {
  jchar units[VANTELRIC_ANSWER_SIZE_MAX];
  jsize count = 0;
  const auto* at = reinterpret_cast<const unsigned char*>(name);
  // A character takes at most two units, and at least as many bytes.
  while (*at != 0 && count + 2 <= VANTELRIC_ANSWER_SIZE_MAX) {
    const unsigned lead = *at++;
    const int following = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    std::uint32_t code = lead & (0x7Fu >> (following + (following > 0 ? 1 : 0)));
    int missing = following;
    for (; missing > 0 && (*at & 0xC0) == 0x80; --missing) code = (code << 6) | (*at++ & 0x3Fu);
    if (missing > 0 || (lead >= 0x80 && lead < 0xC0)) code = 0xFFFD;
    if (code >= 0x10000) {
      units[count++] = static_cast<jchar>(0xD800 + ((code - 0x10000) >> 10));
      code = 0xDC00 + (code & 0x3FF);
    }
    units[count++] = static_cast<jchar>(code);
  }
  return env->NewString(units, count);
}

// The one conversion of an answer into a vantelric.Location: every name of
// it. Null, with an exception pending, when the JVM is out of memory.
jobject NewLocation(JNIEnv* env, const vantelric_answer& answer) {
  const jstring region = NewName(env, answer.region);
  const jstring city = region == nullptr ? nullptr : NewName(env, answer.city);
  const jstring carrier = city == nullptr ? nullptr : NewName(env, answer.carrier);
  const jobject location =
      carrier == nullptr ? nullptr
                         : env->NewObject(location_class, location_init, region, city, carrier);
  env->DeleteLocalRef(carrier);
  env->DeleteLocalRef(city);
  env->DeleteLocalRef(region);
  return location;
}

// The answer of the first `length` bytes of `text` (at most kReadLimit of
// them are read).
vantelric_answer Lookup(JNIEnv* env, jbyteArray text, jint length, int options) {
  char bytes[kReadLimit];
  const jint size = length < 0 ? 0 : length < kReadLimit ? length : kReadLimit;
  env->GetByteArrayRegion(text, 0, size, reinterpret_cast<jbyte*>(bytes));
  vantelric_answer answer;
  vantelric_lookup(bytes, static_cast<std::size_t>(size), VANTELRIC_UTF8 | options, &answer);
  return answer;
}

// Vantelric.id(byte[], int): the id of the text's answer, 0 for a text that
// is not an address.
jint Id(JNIEnv* env, jclass, jbyteArray text, jint length) {
  return static_cast<jint>(Lookup(env, text, length, 0).id);
}

// Vantelric.id(long, long, int): the same for a text of `length` bytes, at
// most 16, byte i in bits 8 * i of `low` or, from 8 on, of `high`.
jint IdPacked(JNIEnv*, jclass, jlong low, jlong high, jint length) {
  char bytes[16];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<char>(static_cast<std::uint64_t>(low) >> (8 * i));
    bytes[8 + i] = static_cast<char>(static_cast<std::uint64_t>(high) >> (8 * i));
  }
  const jint size = length < 0 ? 0 : length < 16 ? length : 16;
  vantelric_answer answer;
  vantelric_lookup(bytes, static_cast<std::size_t>(size), VANTELRIC_UTF8, &answer);
  return static_cast<jint>(answer.id);
}

// Vantelric.location(byte[], int): the text's answer as a Location, null for
// a text that is not an address.
jobject LocationOf(JNIEnv* env, jclass, jbyteArray text, jint length) {
  const vantelric_answer answer = Lookup(env, text, length, 0);
  return answer.region_result == VANTELRIC_NOT_AN_ADDRESS ? nullptr : NewLocation(env, answer);
}

// Vantelric.range(byte[], int, byte[33]): the id of the text's answer, and
// its range written to `range`: the family (4 or 6, 0 for a text that is not
// an address), then `first` and `last`, 16 bytes each in network byte order.
jint Range(JNIEnv* env, jclass, jbyteArray text, jint length, jbyteArray range) {
  const vantelric_answer answer = Lookup(env, text, length, VANTELRIC_RANGE);
  const auto version = static_cast<jbyte>(answer.range_version);
  env->SetByteArrayRegion(range, 0, 1, &version);
  env->SetByteArrayRegion(range, 1, 16, reinterpret_cast<const jbyte*>(answer.first));
  env->SetByteArrayRegion(range, 17, 16, reinterpret_cast<const jbyte*>(answer.last));
  return static_cast<jint>(answer.id);
}

// Vantelric.ids(byte[], int[], int, int[]): the ids of the answers of `count`
// texts (at most kChunk) into ids[0, count), with one call of the C
// interface. Text i is bytes[ends[i - 1], ends[i]) (from 0 for the first),
// at most kReadLimit bytes.
void Ids(JNIEnv* env, jclass, jbyteArray texts, jintArray ends, jint count, jintArray ids) {
  if (count <= 0 || count > kChunk) return;
  jint text_ends[kChunk];
  env->GetIntArrayRegion(ends, 0, count, text_ends);
  const jint size = text_ends[count - 1];
  char bytes[kChunk * kReadLimit];
  if (size < 0 || size > kChunk * kReadLimit) return;
  env->GetByteArrayRegion(texts, 0, size, reinterpret_cast<jbyte*>(bytes));
  if (env->ExceptionCheck()) return;
  const char* pointers[kChunk] = {};
  std::size_t lengths[kChunk] = {};
  jint start = 0;
  for (jint i = 0; i < count; ++i) {
    const jint end = text_ends[i] < start ? start : text_ends[i] > size ? size : text_ends[i];
    const jint length = end - start < kReadLimit ? end - start : kReadLimit;
    pointers[i] = bytes + start;
    lengths[i] = static_cast<std::size_t>(length);
    start = end;
  }
  vantelric_answer answers[kChunk];
  vantelric_lookup_many(pointers, lengths, static_cast<std::size_t>(count), VANTELRIC_UTF8,
                        answers);
  jint answer_ids[kChunk];
  for (jint i = 0; i < count; ++i) answer_ids[i] = static_cast<jint>(answers[i].id);
  env->SetIntArrayRegion(ids, 0, count, answer_ids);
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) return JNI_ERR;
  const jclass location = env->FindClass("vantelric/Location");
  if (location == nullptr) return JNI_ERR;
  location_init = env->GetMethodID(location, "<init>",
                                   "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V");
  location_class = static_cast<jclass>(env->NewGlobalRef(location));
  env->DeleteLocalRef(location);
  if (location_init == nullptr || location_class == nullptr) return JNI_ERR;

  const jclass vantelric = env->FindClass("vantelric/Vantelric");
  if (vantelric == nullptr) return JNI_ERR;
  // JNINativeMethod's fields are char* in older headers.
  const JNINativeMethod methods[] = {
      {const_cast<char*>("id"), const_cast<char*>("([BI)I"), reinterpret_cast<void*>(&Id)},
      {const_cast<char*>("id"), const_cast<char*>("(JJI)I"), reinterpret_cast<void*>(&IdPacked)},
      {const_cast<char*>("location"), const_cast<char*>("([BI)Lvantelric/Location;"),
       reinterpret_cast<void*>(&LocationOf)},
      {const_cast<char*>("range"), const_cast<char*>("([BI[B)I"), reinterpret_cast<void*>(&Range)},
      {const_cast<char*>("ids"), const_cast<char*>("([B[II[I)V"), reinterpret_cast<void*>(&Ids)},
  };
  const jint registered =
      env->RegisterNatives(vantelric, methods, sizeof methods / sizeof methods[0]);
  env->DeleteLocalRef(vantelric);
  return registered == JNI_OK ? JNI_VERSION_1_8 : JNI_ERR;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) return;
  env->DeleteGlobalRef(location_class);
  location_class = nullptr;
}
