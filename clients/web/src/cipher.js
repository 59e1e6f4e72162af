// The argument cipher the service speaks: AES in ECB mode with PKCS#7 padding under the shared
// key, the cipher text carried as standard Base64 with padding.
import { ecb } from '@noble/ciphers/aes.js';

const encoder = new TextEncoder();

export function keyBytes(keyText) {
  const key = encoder.encode(keyText);
  if (![16, 24, 32].includes(key.length)) {
    throw new Error(`The key must be 16, 24 or 32 bytes long; this one is ${key.length}.`);
  }
  return key;
}

export function encipher(plain, key) {
  return ecb(key).encrypt(typeof plain === 'string' ? encoder.encode(plain) : plain);
}

export function decipher(cipherText, key) {
  return ecb(key).decrypt(cipherText);
}

// Base64 from the platform: btoa/atob work on "binary strings", one character per byte.
export function toBase64(bytes) {
  let binary = '';
  const chunk = 0x8000;
  for (let at = 0; at < bytes.length; at += chunk) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + chunk));
  }
  return btoa(binary);
}

export function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let at = 0; at < binary.length; at++) bytes[at] = binary.charCodeAt(at);
  return bytes;
}
