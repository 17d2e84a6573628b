// Texts that hold CR or LF in the tool's output: dump prints them whole
// (escaped, in JSON and in text) and check finds the log sound.
#include <gtest/gtest.h>

#include <string>

#include "lorvan.h"
#include "support/temp_dir.h"
#include "tool/json_value.h"
#include "tool/tool_runner.h"

namespace lorvan::test {
namespace {

TEST(ToolTextLineBreaks, DumpPrintsTextsWholeAndCheckFindsTheLogSound) {
  TempDir dir;
  const std::string path = dir.path("system.log");
  ILorvan* service = LvCreateLorvan(nullptr, path.c_str(), nullptr, nullptr, nullptr, nullptr, 0);
  ASSERT_NE(service, nullptr);
  // CR and LF stand in the message and a lone CR ends the source name, so both text fields are
  // covered. The plain record after it shows that reading goes on past such texts.
  ASSERT_EQ(service->AddSystemRecord(1, 2, "src\r", 3, "first\r\nsecond\nthird", nullptr, 0), 0);
  ASSERT_EQ(service->AddSystemRecord(4, 5, "after", 6, "plain", nullptr, 0), 0);
  LvDeleteLorvan(service);

  const ToolRun json = RunTool({"dump", "--json", path});
  ASSERT_EQ(json.status, 0) << json.err;
  // A record must fill exactly one line. An unescaped break in the message would cut it here, and
  // ParseJson would refuse the piece.
  const std::string first_line = json.out.substr(0, json.out.find('\n'));
  JsonValue record;
  std::string error;
  ASSERT_TRUE(ParseJson(first_line, &record, &error)) << error << ": " << first_line;
  EXPECT_EQ(record["message"].text, "first\r\nsecond\nthird");
  EXPECT_EQ(record["source_name"].text, "src\r");
  EXPECT_EQ(record["code3"].number(), 3u);

  const ToolRun text = RunTool({"dump", path});
  ASSERT_EQ(text.status, 0) << text.err;
  // The doubled backslashes look for a literal \r and \n in the output, not for real line breaks.
  EXPECT_NE(text.out.find("\"first\\r\\nsecond\\nthird\""), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\"plain\""), std::string::npos) << text.out;

  const ToolRun check = RunTool({"check", path});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
}  // namespace lorvan::test
