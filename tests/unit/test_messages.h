// The engine's messages as the recording front ends of the tests write them
// down: the id alone, or "id:name" for a message whose text names a file or
// volume. Tests say which message they expect by its MSG_ name.
#pragma once
#include <string>

#include "common/message_ids.h"

namespace test_files {

inline std::string Said(MessageId id) { return std::to_string(int(id)); }
inline std::string Said(MessageId id, const std::string& name) { return Said(id) + ":" + name; }

}  // namespace test_files
