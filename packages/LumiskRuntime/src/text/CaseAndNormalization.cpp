// NFC and default lower-casing, straight on UTF-8 (no round trip through UTF-16).

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <stdexcept>

#include "lumisk/text/Text.hpp"

namespace lumisk::text {
namespace {

const icu::Normalizer2& nfc()
{
    // The instance is a process-wide singleton owned by ICU and safe to share between threads.
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status) || !n)
            throw std::runtime_error(std::string("ICU NFC normaliser: ") + u_errorName(status));
        return n;
    }();
    return *instance;
}

icu::StringPiece piece(std::string_view s)
{
    return {s.data(), static_cast<int32_t>(s.size())};
}

bool isNFC(std::string_view s)
{
    UErrorCode status = U_ZERO_ERROR;
    const bool normalized = nfc().isNormalizedUTF8(piece(s), status);
    return U_SUCCESS(status) && normalized;
}

}  // namespace

std::string toNFC(std::string_view s)
{
    if (isNFC(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    nfc().normalizeUTF8(0, piece(s), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(s);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b)
{
    if (a == b) return true;
    // NFC is unique, so two different texts that are both already in NFC differ.
    if (isNFC(a) && isNFC(b)) return false;
    return toNFC(a) == toNFC(b);
}

std::string lowercased(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no Turkic or Lithuanian tailoring, whatever the process locale.
    icu::CaseMap::utf8ToLower("", 0, piece(s), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(s);
    return out;
}

}  // namespace lumisk::text
