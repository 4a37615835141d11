#pragma once
// The ChatGPT sign-in's loopback listener. Empty until the accounts subsystem lands; registered
// at start-up so that every command finds it.

namespace vantle::credentials {

struct ChatGPTOAuthLoopback {};

} // namespace vantle::credentials
