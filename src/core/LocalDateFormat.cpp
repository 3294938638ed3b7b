#include "core/LocalDateFormat.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>

#include <ctime>

#include <cstdlib>
#include <memory>

namespace talvoro {
namespace {

// The POSIX locale variables in their order of precedence; "de_DE.UTF-8"
// becomes the ICU locale "de_DE". ICU's own default is fixed at its first use,
// so a later change of the variables would go unseen.
icu::Locale currentLocale() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string id(value);
        id = id.substr(0, id.find_first_of(".@"));
        if (id == "C" || id == "POSIX") return icu::Locale("en_US_POSIX");
        icu::Locale locale(id.c_str());
        if (!locale.isBogus()) return locale;
    }
    return icu::Locale::getDefault();
}

// The zone to show `date` in. ICU knows zone names but not the POSIX rules
// TZ may hold ("CET-1CEST,M3.5.0,M10.5.0/3"), for which it silently falls
// back to another zone; the C library understands both. When ICU's zone
// disagrees with the C library's offset at this instant, the C library's
// offset is what the user set.
icu::TimeZone* zoneFor(std::chrono::system_clock::time_point date) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    ::tzset();
    if (::localtime_r(&seconds, &parts) == nullptr) return zone.release();
    const auto millis = static_cast<UDate>(seconds) * 1000.0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    if (zone) zone->getOffset(millis, false, raw, dst, status);
    const auto wanted = static_cast<int32_t>(parts.tm_gmtoff * 1000);
    if (zone && U_SUCCESS(status) && raw + dst == wanted) return zone.release();
    return new icu::SimpleTimeZone(wanted, icu::UnicodeString::fromUTF8(parts.tm_zone ? parts.tm_zone : "local"));
}

} // namespace

std::string formatLocalDate(std::chrono::system_clock::time_point date, std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString icuPattern =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    icu::SimpleDateFormat formatter(icuPattern, currentLocale(), status);
    if (U_FAILURE(status)) return "";
    formatter.adoptTimeZone(zoneFor(date));
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter.format(static_cast<UDate>(millis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace talvoro
