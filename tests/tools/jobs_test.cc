#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::ToolFixture;

TEST(JobToolsTest, EmptyRegistry) {
  ToolFixture f;
  ToolResult list = f.Call(kListJobs, nullptr);
  EXPECT_EQ(list.text, "No jobs found.");
  EXPECT_FALSE(list.is_error);
  for (const Json& args : {Json(nullptr), Json{{"id", ""}}, Json{{"id", 5}}}) {
    EXPECT_EQ(f.Call(kGetJobStatus, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"id is required","tool":"get_job_status"})");
    EXPECT_EQ(f.Call(kCancelJob, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"id is required","tool":"cancel_job"})");
  }
  EXPECT_EQ(f.CallError(kGetJobStatus, {{"id", "job_x"}})["message"],
            "Job 'job_x' not found. Use list_jobs to see all jobs.");
  EXPECT_EQ(f.CallError(kCancelJob, {{"id", "job_x"}})["message"],
            "Job 'job_x' not found or not cancellable (already done/failed).");
}

TEST(JobToolsTest, CancelRunningJobOnce) {
  ToolFixture f;
  int cancels = 0;
  f.queue.Put(Job{"job_abc12345", "trim_video", kJobRunning, "50%", "", "", {}, [&] { ++cancels; }});

  EXPECT_EQ(f.Call(kCancelJob, {{"id", "job_abc12345"}}).text,
            "{\n  \"id\": \"job_abc12345\",\n  \"message\": \"Job 'job_abc12345' has been cancelled.\",\n"
            "  \"status\": \"ok\"\n}");
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(f.CallError(kCancelJob, {{"id", "job_abc12345"}})["code"], "JOB_NOT_FOUND");
  EXPECT_EQ(cancels, 1);

  EXPECT_EQ(f.Call(kGetJobStatus, {{"id", "job_abc12345"}}).text,
            "{\n  \"error\": \"\",\n  \"id\": \"job_abc12345\",\n  \"output\": \"\",\n  \"progress\": \"50%\",\n"
            "  \"status\": \"CANCELLED\",\n  \"tool\": \"trim_video\"\n}");
  EXPECT_EQ(f.Call(kListJobs, nullptr).text,
            "[\n  {\n    \"id\": \"job_abc12345\",\n    \"tool\": \"trim_video\",\n    \"status\": \"CANCELLED\",\n"
            "    \"progress\": \"50%\"\n  }\n]");
}

TEST(JobToolsTest, FinishedJobsCannotBeCancelled) {
  ToolFixture f;
  f.queue.Put(Job{"job_done", "export_video", "COMPLETED", "100%", "/out/a.mp4", "", {}, [] {}});
  EXPECT_EQ(f.CallError(kCancelJob, {{"id", "job_done"}})["code"], "JOB_NOT_FOUND");
  EXPECT_EQ(f.Call(kListJobs, nullptr).text,
            "[\n  {\n    \"id\": \"job_done\",\n    \"tool\": \"export_video\",\n    \"status\": \"COMPLETED\",\n"
            "    \"progress\": \"100%\",\n    \"output\": \"/out/a.mp4\"\n  }\n]");
}

}  // namespace
}  // namespace rw
