// Everything the program knows about itself is compiled in; nothing is read from disk for it.
#pragma once

#include <string_view>

namespace amb::config {

inline constexpr std::string_view kProductName = "Ambrisa";
inline constexpr std::string_view kIdentifier = "com.ambrisa.desktop";
// project(VERSION) in CMakeLists.txt, handed to every target the build makes.
#ifdef AMBRISA_VERSION
inline constexpr std::string_view kVersion = AMBRISA_VERSION;
#endif
inline constexpr std::string_view kPackageName = "ambrisa-desktop";
inline constexpr std::string_view kPackageDescription = "Ambrisa desktop app";

inline constexpr std::string_view kDeepLinkScheme = "ambrisa";
inline constexpr std::string_view kUpdateEndpointPath = "/desktop/latest.json";
inline constexpr std::string_view kInstallMode = "passive";

// Embedded pages are served from this scheme (for example "app://localhost/index.html").
inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetUrlPrefix = "app://localhost/";
// The asset host name that http addresses may carry. Nothing here serves http, and ".invalid"
// never resolves, so no outside server can ever answer under this name.
inline constexpr std::string_view kAssetHost = "app.invalid";

inline constexpr std::string_view kChatPath = "/chat";
inline constexpr std::string_view kProbePath = "/robots.txt";

// Placeholder in an embedded page's style element that is replaced by the per-load nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__STYLE_NONCE__";

}  // namespace amb::config
