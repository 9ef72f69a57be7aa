// list_jobs, get_job_status, cancel_job over the job registry.
#include <algorithm>
#include <chrono>

#include "tools/common.h"
#include "tools/shapes.h"
#include "tools/tools.h"

namespace rw {

namespace {

HandlerResult ListJobs(const ToolCall&, ToolEnv& env) {
  std::vector<Job> jobs = env.queue.List();
  if (jobs.empty()) return TextResult("No jobs found.");
  Json list = Json::array();
  for (const Job& job : jobs) {
    Json info = {{"id", job.ID}, {"tool", job.Tool}, {"status", job.Status}, {"progress", job.Progress}};
    if (!job.Output.empty()) info["output"] = job.Output;
    if (!job.Error.empty()) info["error"] = job.Error;
    list.push_back(std::move(info));
  }
  return SuccessResultInOrder(list);
}

HandlerResult GetJobStatus(const ToolCall& call, ToolEnv& env) {
  std::string id = GetStringArg(call.args, "id");
  if (id.empty()) return ErrorResult("INVALID_INPUT", "id is required", "get_job_status");
  // A job still at work is waited for, up to the time after which a call
  // goes on in the background: the client hears of the end without polling.
  std::optional<Job> job = env.queue.WaitWhileActive(
      id, std::chrono::seconds(std::clamp<int64_t>(env.config.BackgroundAfter, 0, kMaxBackgroundAfter)), call.ctx);
  if (!job)
    return ErrorResult("JOB_NOT_FOUND", "Job '" + id + "' not found. Use list_jobs to see all jobs.",
                       "get_job_status");
  HandlerResult result = SuccessResult({{"id", job->ID},
                                       {"tool", job->Tool},
                                       {"status", job->Status},
                                       {"progress", job->Progress},
                                       {"output", job->Output},
                                       {"error", job->Error}});
  // A finished preview shows its picture here, as its own answer would have.
  if (result) result->images = job->Images;
  // And links what it wrote.
  if (result) result->files = WrittenFiles(job->Output, job->Tool);
  return result;
}

HandlerResult CancelJob(const ToolCall& call, ToolEnv& env) {
  std::string id = GetStringArg(call.args, "id");
  if (id.empty()) return ErrorResult("INVALID_INPUT", "id is required", "cancel_job");
  if (!env.queue.Cancel(id))
    return ErrorResult("JOB_NOT_FOUND", "Job '" + id + "' not found or not cancellable (already done/failed).",
                       "cancel_job");
  return SuccessResult({{"status", "ok"}, {"id", id}, {"message", "Job '" + id + "' has been cancelled."}});
}

}  // namespace

const ToolDef kListJobs = {
    {"list_jobs", "List all jobs with their current status and progress.", {}}, ListJobs, Scheduling::kAtOnce};

const ToolDef kGetJobStatus = {{"get_job_status",
                                "Get the current status and details of a specific job.",
                                {{"id", ParamKind::kString, "Job ID (e.g. 'job_abc12345')", true}}},
                               GetJobStatus,
                               Scheduling::kAtOnce};

const ToolDef kCancelJob = {{"cancel_job",
                             "Cancel a running or queued job.",
                             {{"id", ParamKind::kString, "Job ID to cancel", true}}},
                            CancelJob,
                            Scheduling::kAtOnce};

}  // namespace rw
