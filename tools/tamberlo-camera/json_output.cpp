/*
 * Adds text of any bytes and fixed-decimal numbers to the output through the shared RapidJSON
 * writer.
 */
#include "tools/tamberlo-camera/json_output.h"

#include <QString>
#include <cmath>
#include <cstdio>

namespace tamberlo::tools {

void JsonOutput::string(const std::string& value) {
  const QByteArray utf8 = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).toUtf8();
  writer_.String(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()));
}

void JsonOutput::decimal(double value) {
  if (!std::isfinite(value)) {
    writer_.Null();
    return;
  }
  char number[64];
  const int length = std::snprintf(number, sizeof number, "%.3f", value);
  // Written as raw text, because the writer's own number formatting would not keep the three
  // decimals.
  writer_.RawValue(number, static_cast<size_t>(length), rapidjson::kNumberType);
}

}  // namespace tamberlo::tools
