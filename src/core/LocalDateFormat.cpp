#include "core/LocalDateFormat.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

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

} // namespace

std::string formatLocalDate(std::chrono::system_clock::time_point date, std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString icuPattern =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    icu::SimpleDateFormat formatter(icuPattern, currentLocale(), status);
    if (U_FAILURE(status)) return "";
    formatter.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter.format(static_cast<UDate>(millis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace talvoro
