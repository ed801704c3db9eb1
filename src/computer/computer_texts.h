// The fixed texts of the workspace: the callers' faults in English, and what the user reads in
// English and German.
#pragma once

#include <string>
#include <string_view>

#include "core/ui_language.h"

namespace amb::computer_text {

inline constexpr std::string_view kNotAllowed = "not allowed";
inline constexpr std::string_view kUnknownFolder = "unknown folder";
inline constexpr std::string_view kCliMissing = "cli missing";
inline constexpr std::string_view kNodeMissing =
    "node-missing";                                       // a code the page turns into a screen
inline constexpr std::string_view kNodeOld = "node-old";  // the same
inline constexpr std::string_view kNoStdout = "no stdout";
inline constexpr std::string_view kBadMessage = "bad message";
inline constexpr std::string_view kTooLarge = "too large";
inline constexpr std::string_view kNotRunning = "not running";

struct Bilingual {
  std::string_view english;
  std::string_view german;
  std::string in(UiLanguage language) const {
    return std::string(language == UiLanguage::german ? german : english);
  }
};

inline constexpr Bilingual kWholeDrive = {
    "A whole drive is too much. Please pick a project folder.",
    "Ein ganzes Laufwerk ist zu viel. Bitte einen Projektordner wählen."};
inline constexpr Bilingual kFolderGone = {"This folder no longer exists.",
                                          "Den Ordner gibt es nicht mehr."};
inline constexpr Bilingual kAllow = {"Allow?", "Erlauben?"};
inline constexpr Bilingual kDone = {"Done.", "Fertig."};
// A path is used as its text everywhere, so one whose bytes are no UTF-8 text cannot be told
// apart from its look-alikes and is refused.
inline constexpr Bilingual kFolderNameNotText = {
    "This folder's path holds a name that is not valid UTF-8 text. Please rename it or pick "
    "another folder.",
    "Der Pfad dieses Ordners enthält einen Namen, der kein gültiger UTF-8-Text ist. Bitte "
    "umbenennen oder einen anderen Ordner wählen."};
inline constexpr Bilingual kFileNameNotText = {
    "This file's path holds a name that is not valid UTF-8 text. Please rename it.",
    "Der Pfad dieser Datei enthält einen Namen, der kein gültiger UTF-8-Text ist. Bitte "
    "umbenennen."};

// "At most 6 folders at once. Stop another one." and its German.
std::string limit_message(UiLanguage language, std::size_t limit);

}  // namespace amb::computer_text
