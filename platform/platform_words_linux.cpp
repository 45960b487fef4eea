/*
 * Binds platform_words() to the constant LINUX_WORDS, returned by reference without a copy.
 */
#include "platform/platform_words.h"

namespace faehre {

const PlatformWords& platform_words() { return LINUX_WORDS; }

}  // namespace faehre
