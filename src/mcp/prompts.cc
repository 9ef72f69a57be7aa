/*
 * Holds ready-made workflows as data and turns a chosen one into the text of a single user
 * message. One table declares the name, the arguments and the text function of each workflow, and
 * both listing and lookup read it, so the two agree on what exists. GetPrompt checks the request's
 * arguments against the declaration and drops null and empty ones before it calls the text
 * function. The text functions rely on that: they read the required input without a test and take
 * a missing key to mean the default. No tool runs here; the texts only tell the reader which tools
 * to call, and in what order.
 */
#include "mcp/prompts.h"

#include <algorithm>

#include "json/writer.h"

namespace rw {

namespace {

// The value of an optional argument, or `fallback`.
std::string Or(const PromptValues& values, const char* name, const char* fallback) {
  // GetPrompt stores no empty values, so an argument sent as "" is absent here and gets the
  // fallback too.
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

// Decides only whether a unit has to be added, so it does not check that the value parses: "45"
// and "1.5" pass, "45s" and "one minute" do not. The test for empty is needed because all_of is
// true of an empty range.
bool IsPlainNumber(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string MakeShortText(const PromptValues& v) {
  // at() throws when the key is absent; GetPrompt has refused a request without input before it
  // gets here.
  const std::string input = v.at("input");
  std::string length = "between 30 and 60 seconds";
  // A bare number gets its unit, other wording stays as the user put it: "45" becomes "about 45
  // seconds", "one minute" becomes "about one minute".
  if (auto it = v.find("length"); it != v.end())
    length = "about " + it->second + (IsPlainNumber(it->second) ? " seconds" : "");
  auto topic = v.find("topic");
  auto music = v.find("music");

  std::string text = "Make a vertical 9:16 short of one moment of the recording " + input + ".\n\n";
  text += "1. Transcribe it: call `transcribe` with input " + input +
          ". Its answer names the .words.json it wrote (output), with the time of every word, and the .srt "
          "beside it.\n";
  // Both branches write a step numbered 2, so the numbers of the later steps hold with or without
  // a topic.
  if (topic != v.end()) {
    text += "2. Find the moment the user asks for: \"" + topic->second +
            "\". Call `read_subtitles` with that .words.json as input and a few telling words of it as search: "
            "its matches give where each is said. Read the cues around the best match (the same call without "
            "search, paging with offset and limit) to see where the thought begins and ends.\n";
  } else {
    text += "2. Find the moment that works best on its own: call `read_subtitles` with that .words.json as "
            "input to read what is said with its times (page on with next_offset), and pick one complete "
            "thought with a hook at its start and a clear ending.\n";
  }
  // Continues step 2 for either branch, hence the indent in place of a number.
  text += "   The moment should last " + length +
          ", begin at the start of a sentence and end after a whole one.\n";
  text += "3. Look at it before rendering anything: `timeline_view` with input " + input +
          " and a start and end a few seconds around the moment shows the frames, the waveform and the words at "
          "their times, so that both cuts fall between words; `preview_video` over the same stretch shows where "
          "the speaker sits in the picture, which the 9:16 frame must keep (if they are off centre, give the clip an "
          "anchor such as \"left\" or \"right\", or x, the left edge of the frame in pixels). Adjust the times to what you see.\n";
  // The audio braces stay open at the end of this piece, so that the music can be added before
  // they are closed.
  text += "4. Render it, captioned, in one pass with `render_edit`: clips [{input: \"" + input +
          "\", start, end}] with the times you settled on, aspect \"9:16\", captions {style: \"highlight\"} "
          "and audio {loudness: -14";
  if (music != v.end()) text += ", music: \"" + music->second + "\"";
  // Closes the audio braces in both cases. With music "bed.mp3" the text reads {loudness: -14,
  // music: "bed.mp3"}, without it {loudness: -14}.
  text += music != v.end() ? "} to level the speech and lay the music under it.\n" : "} to level the speech.\n";
  text += "5. Check the short with `preview_video` on its output, then tell the user where it was written, the "
          "start and end you chose and why.\n";
  return text;
}

std::string CleanUpTalkText(const PromptValues& v) {
  const std::string input = v.at("input");
  auto language = v.find("language");

  std::string text = "Clean up the recorded talk " + input +
                     ": filler words and long pauses out, the sound levelled, the result checked.\n\n";
  text += "1. Transcribe it: call `transcribe` with input " + input;
  // The clause goes in before the full stop that the next piece starts with, so the sentence is
  // whole with or without a language.
  if (language != v.end()) text += " and language " + language->second;
  text += ". It writes the .words.json the cut works from.\n";
  text += "2. Cut the filler words: call `cut_by_transcript` with input " + input +
          ". It finds that transcript by itself and by default removes the filler words of the transcript's "
          "language (um, uh, erm and the like); name others in remove if the speaker has habits of their own. "
          "The cuts fall at word boundaries.\n";
  // Steps 3 to 5 each name the step whose output they take, and step 5 sends the reader back to
  // step 2. Adding or moving a step means changing those numbers in the text as well.
  text += "3. Take out the pauses that remain: call `remove_silence` on the output of step 2. Keep its default "
          "padding so that the speech keeps some air; raise min_duration if it cuts too often.\n";
  text += "4. Level the sound: call `normalize_audio` on the output of step 3.\n";
  text += "5. Check the result: `timeline_view` on the file of step 4, at its start, its end and a few stretches "
          "in between, to see that no word is clipped and no cut lands in the middle of a sentence. If a cut is "
          "too harsh, redo step 2 with a larger padding.\n";
  text += "6. Tell the user where the final file is and how much shorter it became (duration_before and "
          "duration_after of the cuts).\n";
  return text;
}

std::string CandidateShortsText(const PromptValues& v) {
  const std::string input = v.at("input");
  // The count stays text and goes into two sentences as given, so "five" reads as well as "5".
  const std::string count = Or(v, "count", "3");

  std::string text = "Propose " + count + " moments of the recording " + input +
                     " that would each make a good short (30 to 60 seconds, vertical), for the user to choose "
                     "from. Render nothing until the user picks.\n\n";
  text += "1. Transcribe it: call `transcribe` with input " + input +
          ", then read what is said, with its times, with `read_subtitles` on the .words.json it wrote (page on "
          "with next_offset).\n";
  text += "2. Find where the shots change: call `detect_scenes` with input " + input +
          ". A moment that begins and ends at a scene change or in a pause cuts cleanly.\n";
  text += "3. Choose " + count +
          " moments that do not overlap and stand on their own: one complete thought each, with a hook at the "
          "start and a clear ending. Look at each with `timeline_view` (a start and end around the moment) to "
          "check that it begins and ends between words.\n";
  text += "4. Answer with a numbered list: for each moment its start and end (HH:MM:SS.mmm, as the tools give "
          "them), its length, its first words, and one sentence on why it would work as a short.\n\n";
  // Repeats the rule from the opening lines, since the numbered steps end in a list that waits for
  // the user's choice.
  text += "Then stop and ask the user which ones to make. Do not call `render_edit` or any other tool that "
          "cuts or renders video until the user has chosen.\n";
  return text;
}

}  // namespace

// The order is kept by hand: nothing sorts the table, and ListPrompts passes it on as it stands. A
// new entry must go in its place by name, as "candidate_shorts" stands before "clean_up_talk"
// because 'a' sorts before 'l'. The argument names must match the keys that the text function
// looks up.
const std::vector<PromptDecl>& Prompts() {
  // Built on the first call and kept for the life of the program, so references and iterators into
  // it stay valid.
  static const std::vector<PromptDecl> kPrompts = {
      {"candidate_shorts",
       "Propose shorts",
       "Propose several moments of a recording that would make good shorts, each with its start and end and why, "
       "for you to choose from before anything is rendered.",
       {{"input", "Path to the recording (video or audio file)", true},
        {"count", "How many moments to propose (default: 3)", false}},
       CandidateShortsText},
      {"clean_up_talk",
       "Clean up a talk",
       "Take the filler words and long pauses out of a recorded talk, level its sound and check the result.",
       {{"input", "Path to the recording (video or audio file)", true},
        {"language", "Language code of the speech (en, vi, es ...; default: detected)", false}},
       CleanUpTalkText},
      {"make_short",
       "Make a short",
       "Turn a long recording into a captioned 9:16 short of one moment: transcribe, find the moment, look at "
       "it, render it in one pass.",
       {{"input", "Path to the recording (video file)", true},
        {"topic", "What the moment is about (default: the moment that works best on its own)", false},
        {"length", "Length of the short in seconds (default: 30 to 60)", false},
        {"music", "Path to a music file to lay under the speech (default: none)", false}},
       MakeShortText},
  };
  return kPrompts;
}

// The remaining prompts come in one answer, with no cursor for a further page.
std::string ListPrompts(const std::string& after) {
  Json prompts = Json::array();
  for (const PromptDecl& prompt : Prompts()) {
    // A plain string comparison, so `after` need not name an existing prompt: both "clean_up_talk"
    // and "d" leave just "make_short". The empty string sorts before every name and skips none.
    if (prompt.name <= after) continue;
    Json args = Json::array();
    for (const PromptArg& arg : prompt.args)
      args.push_back({{"name", arg.name}, {"description", arg.description}, {"required", arg.required}});
    prompts.push_back({{"name", prompt.name},
                       {"title", prompt.title},
                       {"description", prompt.description},
                       {"arguments", std::move(args)}});
  }
  return *RenderJson(Json{{"prompts", std::move(prompts)}}, JsonStyle::kCompactSorted);
}

Expected<std::string> GetPrompt(const std::string& name, const Json& arguments) {
  // A request without a name arrives here as an empty string and gets a message of its own, not
  // one about an unknown prompt ''.
  if (name.empty()) return Fail("prompt name is required");
  const auto& prompts = Prompts();
  auto prompt = std::find_if(prompts.begin(), prompts.end(), [&](const PromptDecl& p) { return p.name == name; });
  if (prompt == prompts.end()) return Fail("prompt '" + name + "' not found");
  const std::string context = "prompt '" + name + "': ";
  // Null stands for no arguments and goes on to the check for required ones; an array, a string or
  // a number is refused.
  if (!arguments.is_null() && !arguments.is_object()) return Fail(context + "arguments must be an object");

  PromptValues values;
  if (arguments.is_object()) {
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
      const std::string& key = it.key();
      const Json& value = it.value();
      bool known = std::any_of(prompt->args.begin(), prompt->args.end(),
                               [&](const PromptArg& arg) { return arg.name == key; });
      // Tested before the value is looked at, so an unknown name is refused even when its value is
      // null.
      if (!known) return Fail(context + "no argument named '" + key + "'");
      // Null counts as not given: {"count": null} proposes 3 moments, like no count at all.
      if (value.is_null()) continue;
      if (!value.is_string()) return Fail(context + "argument '" + key + "' must be a string");
      const std::string& text = value.get_ref<const std::string&>();
      // Counts bytes, not characters: 4096 bytes pass and 4097 are refused, and a letter that
      // takes two bytes in UTF-8 counts twice.
      if (text.size() > kMaxPromptArgBytes)
        return Fail(context + "argument '" + key + "' is longer than " + std::to_string(kMaxPromptArgBytes) +
                    " bytes");
      // Leaving empty values out gives an optional argument its default and lets the check below
      // report an empty required one as missing.
      if (!text.empty()) values[key] = text;
    }
  }
  // Has to follow the loop, when `values` holds just what was really given. Past this point the
  // text function may read its required arguments without a test.
  for (const PromptArg& arg : prompt->args)
    if (arg.required && !values.count(arg.name)) return Fail(context + "missing required argument '" + arg.name + "'");

  // The text function runs here, after all checks, and its text becomes the one message, spoken as
  // the user.
  Json message = {{"role", "user"}, {"content", {{"type", "text"}, {"text", prompt->text(values)}}}};
  Json result = {{"description", prompt->description}, {"messages", Json::array({std::move(message)})}};
  return RenderJson(result, JsonStyle::kCompactSorted);
}

}  // namespace rw
