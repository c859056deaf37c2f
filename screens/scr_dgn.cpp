// STAND-IN until this screen family lands: every screen here shows ScrX().
#include "screens/screen.h"
#include "screens/screens.h"

namespace hmi {

void ScrDGN() {
    ScrX();
} // STAND-IN
void ScrJ6() {
    ScrX();
} // STAND-IN
void ScrSee() {
    ScrX();
} // STAND-IN

} // namespace hmi
