#pragma once
// What cut-short work leaves in the states folder: temporary files of the slot, screenshot and resume copies whose
// writer died, and slot files set aside by a delete that never ended. Swept at start, never counted in the size of
// the saves.
#include <cstddef>
#include <string_view>

#include "library/database.h"

namespace korvane {

// A name the program gives in the states folder: a slot copy or its screenshot (<md5>_slot<N>.state, .png in a
// console folder) or an entry state for a resume (<stem>.state<N>.entry).
bool is_save_copy_name(std::string_view name);
// A temporary file or a set-aside file of one of those names.
bool is_save_leftover_name(std::string_view name);
// Removes the temporary files no writer holds any more; a file set aside is put back when a row still names it, and
// removed when none does. Links are never followed. Answers how many leftovers were dealt with.
std::size_t sweep_save_leftovers(Database& db);

}  // namespace korvane
