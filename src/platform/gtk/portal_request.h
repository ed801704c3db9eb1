// Calls of the XDG desktop portal over GDBus. A portal method answers at once with the path of a
// Request object and gives its real answer later in that object's Response signal.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

namespace amb {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";

// A portal's answer. code: 0 done, 1 the user cancelled, 2 otherwise ended (the portal's own
// numbers); kPortalCallFailed: the call itself failed, and `error` says why; kPortalTimedOut: no
// answer within the call's timeout. `results`: the Response's a{sv}, or nullptr.
inline constexpr unsigned kPortalCallFailed = 1000;
inline constexpr unsigned kPortalTimedOut = 1001;
struct PortalAnswer {
  unsigned code = kPortalCallFailed;
  GVariant* results = nullptr;  // owned by the answer; valid during the callback only
  std::string error;
};

// Calls `method` of `interface` on the portal. `make_args` gets the options dictionary, with a
// fresh handle_token already added to `options` (an open a{sv} builder the caller may have put
// more entries in, consumed here), and returns the call's whole parameter tuple. `done` runs once,
// in the thread-default main context of the caller. The Response is listened for on the path the
// portal will use before the call goes out, so an answer that comes at once is not lost; a portal
// that names another path in its reply is followed there. `timeout` zero: wait as long as it takes.
void portal_call(GDBusConnection* bus, const char* interface, const char* method,
                 GVariantBuilder* options, const std::function<GVariant*(GVariant*)>& make_args,
                 std::function<void(const PortalAnswer&)> done,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds{0});

// The portal interface's "version" property; 0 when the portal or the interface is missing or
// does not answer within `timeout`. Blocks the calling thread.
unsigned portal_interface_version(GDBusConnection* bus, const char* interface,
                                  std::chrono::milliseconds timeout);
// The same without blocking: `done` gets it in the calling thread's main context.
void portal_interface_version_async(GDBusConnection* bus, const char* interface,
                                    std::chrono::milliseconds timeout,
                                    std::function<void(unsigned version)> done);

// A string member of an a{sv} dictionary; empty when missing or of another type. Object paths
// count as strings: portals differ in which of the two they send.
std::string dict_string(GVariant* dict, const char* key);

}  // namespace amb
