/*
 * Exercises the job list, status and cancel tools through a fixture, then the queue behind such
 * tools directly with a second thread. The tool tests put jobs straight into the fixture's queue,
 * so each reply is built from exactly those fields. Most replies are compared as whole texts, so
 * key order and spacing count as well as values. The queue test depends on its order: the job must
 * be running before the finisher thread completes it, and the shared context is cancelled only for
 * the last wait.
 */
#include <set>
#include <thread>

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
  // A null argument object, an empty id and a number all get the same refusal, so an id of the
  // wrong type counts as absent and is not looked up.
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
  // The callback counts its runs, so a second cancel that still reached it would show as 2 below.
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
  // The list leaves out an empty output, while the status reply above prints it as "".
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

TEST(JobRegistryTest, IdsAreFreshAndWaitsEndWithTheJob) {
  Queue queue;
  std::set<std::string> ids;
  // Each id is stored before the next is drawn. An id is "job_" plus 8 lower-case letters or
  // digits, 12 characters in all, and the set shrinks below 2000 if one repeats.
  for (int i = 0; i < 2000; ++i) {
    std::string id = queue.NewId();
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.substr(0, 4), "job_");
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 4), std::string::npos) << id;
    ids.insert(id);
    queue.Put(Job{id, "t", kJobCompleted, "", "", "", {}, {}});
  }
  EXPECT_EQ(ids.size(), 2000u);

  queue.Put(Job{"job_running", "t", kJobRunning, "", "", "", {}, [] {}});
  Context ctx;
  // Not finished within the wait: the job as it stands.
  EXPECT_EQ(queue.WaitWhileActive("job_running", std::chrono::milliseconds(20), ctx)->Status, kJobRunning);
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.Update("job_running", [](Job& job) {
      job.Status = kJobCompleted;
      job.Output = "done";
    });
  });
  // With a limit of an hour, a prompt return shows that the update itself ended the wait.
  std::optional<Job> done = queue.WaitWhileActive("job_running", std::chrono::hours(1), ctx);
  finisher.join();
  EXPECT_EQ(done->Status, kJobCompleted);
  EXPECT_EQ(done->Output, "done");
  // A finished or cancelled job changes no more.
  EXPECT_FALSE(queue.Update("job_running", [](Job& job) { job.Status = kJobRunning; }));
  // An unknown id gives an empty optional without using up the wait.
  EXPECT_FALSE(queue.WaitWhileActive("job_none", std::chrono::hours(1), ctx));
  queue.Put(Job{"job_stuck", "t", kJobQueued, "", "", "", {}, [] {}});
  // Cancelling the context ends the wait but leaves the job alone: it is still queued.
  ctx.Cancel();
  EXPECT_EQ(queue.WaitWhileActive("job_stuck", std::chrono::hours(1), ctx)->Status, kJobQueued);
}

}  // namespace
}  // namespace rw
