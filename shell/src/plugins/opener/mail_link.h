#pragma once
// Mail links that would attach files. Some mail clients attach whatever file an "attach" or
// "attachment" header of a mailto address names, so a page could have the user send
// ~/.ssh/id_rsa with one click. Such links are refused, however their header names are written.
#include <string_view>

namespace shell::plugins::opener {

// Whether `url` is a mailto address with a header whose name begins "attach", in any case and
// behind any number of rounds of percent-encoding.
bool mail_link_attaches(std::string_view url);

}  // namespace shell::plugins::opener
