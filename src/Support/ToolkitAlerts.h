// Connects the helpers' alerts to the view toolkit: after installToolkitAlertPresenter(),
// Utils::showAlert shows a toolkit alert (title, message, one "OK" button) on the main thread.
#pragma once

void installToolkitAlertPresenter();
