// The --json output of list and watch, written with RapidJSON's streaming writer: one line, keys
// in the order written. Scripts have always read numbers that may have a fraction with exactly
// three decimals ("frameRate":30.000), so those go through writeDecimal.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace tamberlo::tools {

class JsonOutput {
 public:
  rapidjson::Writer<rapidjson::StringBuffer>& writer() { return writer_; }
  // The JSON written so far.
  std::string json() const { return std::string(buffer_.GetString(), buffer_.GetSize()); }

  // Strings that come from the camera may hold anything: bytes that are not UTF-8 become U+FFFD,
  // so the output stays JSON.
  void string(const std::string& value);
  // Three decimals; null when not finite.
  void decimal(double value);

 private:
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_{buffer_};
};

}  // namespace tamberlo::tools
