// Creation options of a client connection.
#ifndef VANTREL_PLATFORM_GRPC_DIAL_OPTION_H_
#define VANTREL_PLATFORM_GRPC_DIAL_OPTION_H_

#include <functional>
#include <initializer_list>

namespace vantrel::grpc {

enum class TransportSecurity {
  kNone,       // nothing chosen yet: creation fails
  kPlaintext,  // HTTP/2 in clear text, no handshake, no authentication
};

// The connection's settings as creation options see them.
struct DialSettings {
  TransportSecurity security = TransportSecurity::kNone;
};

// Applied once, during creation, after the defaults are in place.
using DialOption = std::function<void(DialSettings&)>;
using DialOptions = std::initializer_list<DialOption>;

// The plaintext transport credentials: no TLS, the connection starts with the
// HTTP/2 client preface.
inline DialOption WithInsecureCredentials() {
  return [](DialSettings& s) { s.security = TransportSecurity::kPlaintext; };
}

}  // namespace vantrel::grpc

#endif  // VANTREL_PLATFORM_GRPC_DIAL_OPTION_H_
