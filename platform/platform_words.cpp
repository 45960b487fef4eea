#include "platform/platform_words.h"

#include <nlohmann/json.hpp>

namespace faehre {

void to_json(nlohmann::ordered_json& j, const PlatformWords& words) {
  j = {{"system", words.system},
       {"credential_store", words.credential_store},
       {"in_credential_store", words.in_credential_store},
       {"credential_entry", words.credential_entry},
       {"task", words.task},
       {"tasks", words.tasks},
       {"this_task", words.this_task},
       {"scheduler", words.scheduler},
       {"check_program", words.check_program},
       {"program", words.program}};
}

}  // namespace faehre
