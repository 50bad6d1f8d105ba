#include "core/text/english_text_table.h"

namespace pelorin {

const std::unordered_map<std::string, std::string>& englishTextTable() {
  static const std::unordered_map<std::string, std::string> table = {
      {"Готово", "Done"},
      {"ошибка", "error"},
  };
  return table;
}

}  // namespace pelorin
