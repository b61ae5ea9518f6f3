#pragma once
// Start-up: the plays a crash or a kill left behind. Their sessions are closed with the play time their files
// show, and the RetroArch files written while the program was not watching are indexed for their games.
namespace korvane {

class Database;

void recover_unwatched_plays(Database& db);

}  // namespace korvane
