#pragma once

#include "FormDescription.h"

class TForm;

namespace platform {

// Builds `form` from `description`: the window's settings, then the components in the order of the
// description, with their settings, each stored in the published field of its name, and the events bound
// to the published methods. Runs no handler. Throws Exception when the description names a field, a
// method or a picture that does not exist.
void LoadForm(TForm& form, const FormDesc& description);

}  // namespace platform
