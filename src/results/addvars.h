// The add commands: activate one file variable of the dataset (its values of the current step
// are loaded into the parts), then rebuild the active derived parts.
#pragma once

int add_scalar_ui();   // "add scalar"
int add_vector_ui();   // "add vector"
int add_tensor_ui();   // "add tensor"
