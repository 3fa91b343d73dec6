// The entry of the SHOW statement, which the statement loop calls for each
// statement of its kind. Status 5 switches the kind off for the rest of the
// BY group.
#pragma once

#include "store/show/show_work.h"
