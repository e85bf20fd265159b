// The module libpenwise-transport.so: the live transport over libcurl, which the program loads
// with its first request (Core/Service/ModuleTransport.h).
#include "Core/Service/CurlTransport.h"
#include "Core/Service/ModuleTransport.h"

#include <type_traits>

extern "C" penwise::HTTPTransport* penwise_make_transport(double timeout) {
    return new penwise::CurlTransport(timeout);
}

static_assert(std::is_same_v<decltype(penwise_make_transport), penwise::MakeTransport>);
