/*
 * Builds a list query's error prefixes; an empty what leaves one space, as in "Erreur query : ".
 */
#include "support/row_list.h"

#include <fmt/format.h>

namespace korvane {

RowListTexts list_texts(std::string_view what) {
    const std::string middle = what.empty() ? std::string(" ") : fmt::format(" {} ", what);
    return {"Erreur prepare" + middle + ": ", "Erreur query" + middle + ": ", "Erreur collect" + middle + ": "};
}

}  // namespace korvane
