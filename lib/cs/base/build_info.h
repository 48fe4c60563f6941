/* Private to the diagnostics: constants of this build that traces and reports show. */
#ifndef XK_CS_BUILD_INFO_H
#define XK_CS_BUILD_INFO_H

namespace xk {

// The library's build date: month abbreviation, day padded to two characters, year.
extern const char kBuildDate[];
// Product identifier (12 characters) and product level (4 characters) of reports.
extern const char kProductId[];
extern const char kProductLevel[];

}  // namespace xk

#endif
