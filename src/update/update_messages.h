// What the update flows tell the user: tray labels and notifications in English and German,
// and the lines on standard error.
#pragma once

#include <string>
#include <string_view>

#include "core/ui_language.h"

namespace amb::update_text {

struct Notice {
  std::string title;
  std::string body;
};

inline std::string install_label(UiLanguage lang, std::string_view version) {
  return lang == UiLanguage::german ? "Update auf " + std::string(version) + " installieren"
                                    : "Install update " + std::string(version);
}

inline std::string downloading_label(UiLanguage lang) {
  return lang == UiLanguage::german ? "Update wird geladen …" : "Downloading update…";
}

// A copy the package manager owns: the entry names the version and opens the download page.
inline std::string available_label(UiLanguage lang, std::string_view version) {
  return lang == UiLanguage::german ? "Update " + std::string(version) + " verf\u00FCgbar"
                                    : "Update " + std::string(version) + " available";
}

// The package manager has put a new program in place of the running one.
inline std::string restart_label(UiLanguage lang) {
  return lang == UiLanguage::german ? "Neu starten, um das Update abzuschlie\u00DFen"
                                    : "Restart to finish the update";
}

inline Notice up_to_date(UiLanguage lang, std::string_view running_version) {
  return {lang == UiLanguage::german ? "Ambrisa ist aktuell" : "Ambrisa is up to date",
          "Version " + std::string(running_version)};
}

inline Notice available(UiLanguage lang, std::string_view version) {
  if (lang == UiLanguage::german)
    return {"Ambrisa " + std::string(version) + " ist da",
            "Unten links auf \u201EJetzt aktualisieren\u201C klicken."};
  return {"Ambrisa " + std::string(version) + " is available",
          "Click \"Update now\" at the bottom left."};
}

inline Notice package_available(UiLanguage lang, std::string_view version) {
  if (lang == UiLanguage::german)
    return {"Ambrisa " + std::string(version) + " ist da",
            "Mit der Softwareaktualisierung des Systems installieren."};
  return {"Ambrisa " + std::string(version) + " is available",
          "Install it with your system's software updates."};
}

inline Notice check_failed(UiLanguage lang) {
  return {"Ambrisa", lang == UiLanguage::german
                         ? "Update-Pr\u00FCfung fehlgeschlagen. Bitte sp\u00E4ter erneut versuchen."
                         : "Update check failed. Please try again later."};
}

inline Notice update_failed(UiLanguage lang, std::string_view service_host) {
  const std::string host(service_host);
  return {"Ambrisa", lang == UiLanguage::german
                         ? "Update fehlgeschlagen. Bitte neu von " + host + "/download laden."
                         : "Update failed. Please download again from " + host + "/download."};
}

inline constexpr std::string_view kCheckFailedLine = "ambrisa: update check failed: ";
inline constexpr std::string_view kUpdateFailedLine = "ambrisa: update failed: ";

inline constexpr std::string_view kUpdateEventScript =
    "window.dispatchEvent(new Event('ambrisa-desktop-update'))";

}  // namespace amb::update_text
