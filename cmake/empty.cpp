// SPDX-License-Identifier: MIT
// A library whose folder has no sources yet.
