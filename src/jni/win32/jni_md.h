/* Machine-dependent JNI types and linkage for 32-bit Windows (MinGW-w64):
   a 32-bit Windows JVM calls native methods with __stdcall and looks them up
   in the DLL's export table. Put this directory ahead of the JDK's include
   directory, whose jni.h includes "jni_md.h". */
#ifndef _JAVASOFT_JNI_MD_H_
#define _JAVASOFT_JNI_MD_H_

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

/* long is 32 bits on Windows, 32- and 64-bit alike. */
typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
