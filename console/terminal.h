// What standard output is connected to.
#pragma once

bool stdout_is_terminal();
