// The precompiled headers of the tests are made for this file and reused by every test.
