/*
 * Builds the policy from fixed directives around script-src, which stays at 'self' alone when the
 * hash source is empty.
 */
#include "content_policy.h"

namespace orvanta {

std::string content_security_policy(std::string_view script_hash_source) {
  std::string policy = "default-src 'self'; script-src 'self'";
  if (!script_hash_source.empty()) {
    policy += ' ';
    policy += script_hash_source;
  }
  policy +=
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; "
      "connect-src ipc:";
  return policy;
}

}  // namespace orvanta
