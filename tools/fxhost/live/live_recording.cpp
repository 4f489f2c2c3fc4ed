// The record key's takes: a sink per take, opened at the live rate, one recorded frame per rendered frame.
#include "live/live_recording.h"

#include <unistd.h>

#include <filesystem>

#include "media/output_path.h"

namespace fxhost {

namespace {

// `path` for the first take, then NAME_2.EXT, NAME_3.EXT, ...
std::string NumberedPath(const std::string& path, int take) {
  if (take <= 1) return path;
  const std::filesystem::path p(path);
  return (p.parent_path() / (p.stem().string() + "_" + std::to_string(take) + p.extension().string())).string();
}

}  // namespace

void LiveRecording::CheckPath(const std::vector<std::string>& inputs) {
  readFiles = inputs;
  std::string error;
  const OutputKind kind = OutputKindFor(record);
  if (kind != OutputKind::Mp4 && kind != OutputKind::WebM && kind != OutputKind::Mov)
    say("--record " + record + ": a recording is an .mp4, .webm or .mov file", true);
  else if (!CheckOutput("--record", record, inputs, &error) || !MakeOutputFolder(record, &error))
    say("--record: " + error, true);
  else if (const std::filesystem::path folder = std::filesystem::absolute(record).parent_path();
           access(folder.c_str(), W_OK) != 0)
    say("--record " + record + ": the folder " + folder.string() + " cannot be written", true);
  else
    pathOk = true;
}

void LiveRecording::Toggle(int w, int h, double fps) {
  std::string error;
  if (status.recording) {
    status.recording = false;
    if (status.recordedFrames == 0) {
      // A take stopped before its first frame would be a file no player opens: none is left.
      sink->Abort();
      say("no frame was recorded; " + status.recordingPath + " is not written", true);
    } else if (!sink->Finish(&error)) {
      say(error, true);
      failed = true;
    } else {
      say("wrote " + std::to_string(status.recordedFrames) + " frames to " + status.recordingPath, false);
    }
    sink.reset();
    return;
  }
  if (!pathOk) {
    say("no recording: --record " + record + " cannot be written", true);
    failed = true;
    return;
  }
  OutputRequest request;
  request.path = NumberedPath(record, ++takes);
  request.width = w;
  request.height = h;
  request.fps = fps;
  // Each take's own name (NAME_2.mp4, ...) follows the output rule too.
  if (CheckOutput("--record", request.path, readFiles, &error)) sink = OpenSink(request, &error);
  if (!sink) {
    say(error, true);
    failed = true;
    return;
  }
  status.recording = true;
  status.recordingPath = request.path;
  status.recordedFrames = 0;
}

void LiveRecording::Write(const std::vector<uint8_t>& frame) {
  if (!status.recording) return;
  std::string why;
  if (!sink->Write(frame, &why)) {
    // The show goes on; the take is gone, and the status line says why.
    sink->Abort();
    sink.reset();
    status.recording = false;
    failed = true;
    say("recording stopped: " + why, true);
    return;
  }
  ++status.recordedFrames;
}

}  // namespace fxhost
