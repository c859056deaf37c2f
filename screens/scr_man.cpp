// STAND-IN until this screen family lands: every screen here shows ScrX().
#include "screens/screen.h"
#include "screens/screens.h"

namespace hmi {

void ScrA1() {
    ScrX();
}

} // namespace hmi
