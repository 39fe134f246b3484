#include "pkg/shared/wordlists/embedded.h"
