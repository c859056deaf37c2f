// A texts file that reaches up into the screens: the layer check must refuse it.
#include "texts/lang.h"
#include "screens/dispatch.h"
