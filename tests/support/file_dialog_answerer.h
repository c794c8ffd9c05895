#pragma once
// Answers the next file dialog a window opens with exec() (the static
// QFileDialog helpers do), from inside the dialog's own event loop.

#include <functional>

class QFileDialog;

void answerNextFileDialog(const std::function<void(QFileDialog*)>& answer);
