// STAND-IN until this screen family lands: every screen here shows ScrX().
#include "screens/screen.h"
#include "screens/screens.h"

namespace hmi {

void ScrB10() {
    ScrX();
} // STAND-IN
void ScrD10() {
    ScrX();
} // STAND-IN
void ScrJ1() {
    ScrX();
} // STAND-IN
void ScrJ2() {
    ScrX();
} // STAND-IN
void ScrJ3() {
    ScrX();
} // STAND-IN
void ScrJ4() {
    ScrX();
} // STAND-IN
void ScrJ5() {
    ScrX();
} // STAND-IN
void ScrJ7() {
    ScrX();
} // STAND-IN

} // namespace hmi
