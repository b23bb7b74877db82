#pragma once

#include <chrono>

namespace ravelin {

// The commands a front end gives the main window's logic, which lives above
// the front ends (the driver implements it). The front end calls them on its
// main thread, from UserInterface::RunMainWindow.
class MainWindow {
 public:
  virtual ~MainWindow() = default;

  // The window's initialisation; it may start an update run or close the
  // window again.
  virtual void OnInitDialog() = 0;
  // The Update command.
  virtual void OnUpdate() = 0;
  // The Cancel command (Cancel button, close button, Escape): the first press
  // during an update run only asks the run to stop; otherwise the window
  // closes.
  virtual void OnCancel() = 0;

  // The front end closes the window for good (the console once its work is
  // done): the close procedure, whatever the buttons show. Runs once; a
  // window already closing stays as it is.
  virtual void OnClose() = 0;

  // Waits up to `timeout` for the worker of the current update run to end;
  // true when no worker runs any more.
  virtual bool WaitForUpdateRun(std::chrono::milliseconds timeout) = 0;
  virtual bool closing() const = 0;
  // True once an update run has been started in this window.
  virtual bool update_started() const = 0;
  virtual bool update_enabled() const = 0;
};

}  // namespace ravelin
