// A stand-in for ffmpeg.exe and ffprobe.exe in the Windows session tests
// (no Windows build of ffmpeg exists on the machine that runs them). It
// appends its arguments, as one JSON array per line, to "<exe>-args.txt"
// beside itself, then:
//   "-version": prints a version line;
//   ffprobe*: prints a probe answer of a 10 s clip with video and sound;
//   an argument holding "slow": starts a copy of itself with "--sleep",
//     writes both process ids to "pids.txt" beside itself, and sleeps (when
//     the copy cannot start: says why on standard error, exit status 3);
//   an argument holding "broken": says so on standard error, exit status 1;
//   whisper-cli*: stands in for whisper.cpp's whisper-cli as the session
//     runs it (-m FILE -f WAV ... -ojf -of BASE -pp): prints -pp's progress
//     lines and writes BASE.json in the full JSON form of its output_json
//     (examples/cli/cli.cpp: "transcription" segments with "offsets" in
//     milliseconds and "tokens", special ones included); a model path that
//     is no file fails as the real one does;
//   otherwise: writes a few bytes to its last argument (the output) and
//     prints ffmpeg's closing account.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void Append(const std::wstring& path, const std::string& text) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  ::CloseHandle(h);
}

void Print(DWORD which, const std::string& text) {
  DWORD n;
  ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  wchar_t self[MAX_PATH];
  DWORD len = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring exe(self, len);
  std::wstring dir = exe.substr(0, exe.find_last_of(L'\\') + 1);
  std::wstring stem = exe.substr(dir.size(), exe.size() - dir.size() - 4);

  if (argc == 2 && std::wstring(argv[1]) == L"--sleep") {
    ::Sleep(60000);
    return 0;
  }
  std::vector<std::string> args;
  std::string line = "[";
  for (int i = 1; i < argc; ++i) {
    args.push_back(Utf8(argv[i]));
    line += (i > 1 ? "," : "") + JsonString(args.back());
  }
  Append(dir + stem + L"-args.txt", line + "]\n");

  if (args == std::vector<std::string>{"-version"}) {
    Print(STD_OUTPUT_HANDLE, Utf8(stem.c_str()) + " version standin\n");
    return 0;
  }
  if (stem.rfind(L"whisper-cli", 0) == 0) {
    std::string base;
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "-of") base = args[i + 1];
    std::wstring wide_model;
    for (int i = 1; i + 1 < argc; ++i)
      if (std::wstring(argv[i]) == L"-m") wide_model = argv[i + 1];
    DWORD kind = ::GetFileAttributesW(wide_model.c_str());
    if (kind == INVALID_FILE_ATTRIBUTES || (kind & FILE_ATTRIBUTE_DIRECTORY)) {
      Print(STD_ERROR_HANDLE, "error: failed to initialize whisper context\n");
      return 3;
    }
    for (int p : {0, 50, 100}) Print(STD_ERROR_HANDLE, "whisper_print_progress_callback: progress = " +
                                                           std::to_string(p) + "%\n");
    auto token = [](const char* text, int from, int to) {
      return std::string("{\"text\": \"") + text + "\", \"offsets\": {\"from\": " + std::to_string(from) +
             ", \"to\": " + std::to_string(to) + "}, \"id\": 1, \"p\": 0.9, \"t_dtw\": -1}";
    };
    std::string json =
        "{\"result\": {\"language\": \"en\"}, \"transcription\": [{\"offsets\": {\"from\": 500, \"to\": 1600}, "
        "\"text\": \" Um, thank you\", \"tokens\": [" +
        token("[_BEG_]", 500, 500) + ", " + token(" Um", 500, 700) + ", " + token(",", 700, 800) + ", " +
        token(" th", 1000, 1150) + ", " + token("ank", 1150, 1300) + ", " + token(" you", 1300, 1600) +
        "]}, {\"offsets\": {\"from\": 2000, \"to\": 2600}, \"text\": \"\u6771\u4eac\", \"tokens\": [" +
        token("\u6771\u4eac", 2000, 2600) + "]}]}\n";
    std::wstring out;
    for (int i = 1; i + 1 < argc; ++i)
      if (std::wstring(argv[i]) == L"-of") out = std::wstring(argv[i + 1]) + L".json";
    HANDLE h = ::CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD n;
    ::WriteFile(h, json.data(), static_cast<DWORD>(json.size()), &n, nullptr);
    ::CloseHandle(h);
    Print(STD_ERROR_HANDLE, "output_json: saving output to '" + base + ".json'\n");
    return 0;
  }
  if (stem.rfind(L"ffprobe", 0) == 0) {
    Print(STD_OUTPUT_HANDLE,
          "{\"streams\":[{\"index\":0,\"codec_type\":\"video\",\"codec_name\":\"h264\",\"width\":640,\"height\":360,"
          "\"r_frame_rate\":\"30/1\",\"avg_frame_rate\":\"30/1\"},{\"index\":1,\"codec_type\":\"audio\","
          "\"codec_name\":\"aac\",\"sample_rate\":\"48000\",\"channels\":2}],"
          "\"format\":{\"duration\":\"10.000000\",\"format_name\":\"mov,mp4,m4a,3gp,3g2,mj2\"}}\n");
    return 0;
  }
  for (const std::string& a : args) {
    if (a.find("slow") != std::string::npos) {
      std::wstring command = L"\"" + exe + L"\" --sleep";
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                            nullptr, &si, &pi)) {
        Print(STD_ERROR_HANDLE, "CreateProcessW failed (code " + std::to_string(::GetLastError()) + ")\n");
        return 3;
      }
      Append(dir + L"pids.txt",
             std::to_string(::GetCurrentProcessId()) + " " + std::to_string(pi.dwProcessId) + "\n");
      Print(STD_ERROR_HANDLE, "Duration: 00:00:10.00, start: 0.000000, bitrate: 1000 kb/s\n");
      ::Sleep(60000);
      return 0;
    }
    if (a.find("broken") != std::string::npos) {
      Print(STD_ERROR_HANDLE, a + ": Invalid data found when processing input\n");
      return 1;
    }
  }
  if (!args.empty()) {
    wchar_t* out = argv[argc - 1];
    HANDLE h = ::CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      Print(STD_ERROR_HANDLE, args.back() + ": cannot open for writing\n");
      return 1;
    }
    DWORD n;
    ::WriteFile(h, "standin media\n", 14, &n, nullptr);
    ::CloseHandle(h);
  }
  Print(STD_ERROR_HANDLE,
        "video:1kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 0.5%\n");
  return 0;
}
